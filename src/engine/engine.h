// The program's side of the scan engine: loading the library and its
// definitions, the calls into it and the callback it calls.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "common/extension_list.h"
#include "qze/engine_records.h"

namespace qz {

// Loads QZEWIN32.DLL from the program's directory, gives it its working
// memory and the definition files, and keeps their version. Returns only
// when the engine is ready; every failure ends the process (210, 200, 211,
// 212 or 213).
void LoadEngine();
bool IsEngineLoaded();
// Sends one command with the run's engine context; the engine's result.
uint16_t CallEngine(uint32_t command, void* record);
// CmdScanOpenFileNamed (hFile -1: by path); an engine that does not know it
// is sent CmdScanOpenFile or CmdScanFile instead, and pbDetection stays null.
// With `containers` (the kinds of the containers the object lies in,
// outermost first), CmdScanOpenFileContained, and CmdScanOpenFileNamed and
// the others after it for an engine that does not know that either.
uint16_t ScanNamed(qze::NamedOpenFileRequest* named, std::span<const uint8_t> containers = {});
// Makes CallEngine send its commands to `proc` instead of the engine, so a
// test can answer a command that the engine cannot answer on this platform;
// null restores the engine.
void SetEngineProcForTest(qze::QzeProcFunction proc);
// CmdShutdown, then the working memory is released.
void ShutdownEngine();

// The definition version line, as a message line.
void FormatVdfVersionLine();
// The definition version line's text, without writing it.
std::wstring VdfVersionText(const qze::VdfInfo& info);
// The version data of the loaded definitions.
const qze::VdfInfo& LoadedVdfInfo();

// Days from the definitions' creation date to `today` (local).
long VdfAgeDays(const qze::VdfInfo& info, const std::tm& today);
// The age in days after which the definitions count as outdated: the
// environment variable VDF_MAX_AGE, 7 without it; 0 never warns.
long VdfMaxAgeDays();
// One warning line (console unless quiet, and report) when the
// definitions are older than VdfMaxAgeDays.
void WarnIfVdfOutdated(const qze::VdfInfo& info);

// The engine's default extension list (empty when it has none).
std::vector<EngineExtension> EngineDefaultExtensions();
// The engine's virus names, each as its raw bytes (empty when it has none).
std::vector<std::string> EngineVirusNames();

// The callback handed to the engine (temporary names, text output).
int EngineCallback(uint32_t type, qze::EngineRequest* request, void* data);

}  // namespace qz
