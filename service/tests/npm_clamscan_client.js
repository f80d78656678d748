// The npm package "clamscan" in its socket mode against the daemon: the
// calls a Node.js application makes, their answers printed as one JSON line.
// Arguments: the daemon's local socket, an infected file, a clean file, a
// directory.
const NodeClam = require('clamscan');
const fs = require('fs');

async function main() {
  const [socket, infected, clean, dir] = process.argv.slice(2);
  const clam = await new NodeClam().init({
    removeInfected: false,
    scanRecursively: true,
    clamscan: { active: false },
    clamdscan: { socket, host: false, port: false, timeout: 60000, localFallback: false, active: true },
    preference: 'clamdscan',
  });
  const out = { version: await clam.getVersion() };
  for (const [key, file] of [['infected', infected], ['clean', clean]]) {
    const r = await clam.isInfected(file);
    out[key] = { isInfected: r.isInfected, viruses: r.viruses };
  }
  const s = await clam.scanStream(fs.createReadStream(infected));
  out.stream = { isInfected: s.isInfected, viruses: s.viruses };
  const d = await clam.scanDir(dir);
  out.dir = { bad: d.badFiles.length, good: d.goodFiles.length, viruses: d.viruses };
  console.log(JSON.stringify(out));
}

main().catch((e) => {
  console.error(String(e && e.stack ? e.stack : e));
  process.exit(2);
});
