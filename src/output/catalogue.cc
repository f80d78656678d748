#include "output/catalogue.h"

#include <iterator>

#include "common/run_settings.h"

namespace qz {
namespace {

struct CatalogueEntry {
  MessageId id;
  const wchar_t* english;
  const wchar_t* german;
};

// The help texts, one literal per line as the pager shows them.
constexpr wchar_t kUsageEnglish[] =
    L"Usage is: QZCLS [options] [path[\\*.ext]] [*.ext]\r\n"
    L"where options are:\r\n"
    L" -? / -h ......... display the help text\r\n"
    L" -allfiles ....... scan all files\r\n"
    L" -defext ......... use the default extension list for scanning\r\n"
    L" -allboot ........ scan all boot records\r\n"
    L" -alldrives ...... scan all drives\r\n"
    L" -allhard ........ scan all hard disks\r\n"
    L" -allremote ...... scan all network drives\r\n"
    L" -wub ............ save unknown boot records to file '.\\UKB.SAV'\r\n"
    L" -s .............. scan subdirectories\r\n"
    L" -z .............. files in archives will be extracted and scanned\r\n"
    L" -noboot ......... do not check any boot records\r\n"
    L" -nombr .......... do not check any master boot records\r\n"
    L" -nobreak ........ disable Ctl-C and Ctrl-Break\r\n"
    L" -v .............. verbose scan mode\r\n"
    L" -nopack ......... do not scan inside packed files\r\n"
    L" -e [-del | -ren]  repair detected files if possible\r\n"
    L"                   [-del] non-repairable files will be deleted\r\n"
    L"                   [-ren] non-repairable files will be renamed\r\n"
    L" -ren ............ rename detected files (*.COM->*.VOM,...)\r\n"
    L" -del ............ delete detected files\r\n"
    L" -dmnoheur ....... disable macro heuristic\r\n"
    L" -dmdel .......... delete documents containing suspicious macros\r\n"
    L" -dmdas .......... delete all macros if one appears to be suspicious\r\n"
    L" -dmse ........... set exit code to 101 if any macro was found\r\n"
    L" -heuristic[:|=]1  heuristic detection rate low\r\n"
    L" -heuristic[:|=]2  heuristic detection rate medium\r\n"
    L" -heuristic[:|=]3  heuristic detection rate high\r\n"
    L" -r1 ............. just log infections and warnings\r\n"
    L" -r2 ............. log all scanned paths in addition\r\n"
    L" -r3 ............. log all scanned files\r\n"
    L" -r4 ............. select verbose log mode\r\n"
    L" -rs ............. select single-line log messages\r\n"
    L" -rf<filename> ... name of log file\r\n"
    L"                   ?d = day, ?m = month, ?y = year (two digits each)\r\n"
    L" -ra ............. append new log data to existing file\r\n"
    L" -ro ............. overwrite existing log file\r\n"
    L" -json<filename> . write findings, warnings, errors and a summary\r\n"
    L"                   to <filename> as JSON Lines (UTF-8, English keys)\r\n"
    L" -q .............. quiet mode\r\n"
    L" -lang[:|=]DE .... use German texts\r\n"
    L" -lang[:|=]EN .... use English texts\r\n"
    L" -once ........... run QZCLS only once a day\r\n"
    L" -tmp<dir> ....... specify the directory for temporary files\r\n"
    L" -x<dir> ......... QZCLS looks for its files e.g. 'norquel3.vdf' in <dir>\r\n"
    L" -if<filename> ... QZCLS uses the given ini file\r\n"
    L" -with-<type> .... detect unwanted programs,\r\n"
    L"                   like \"dial\", \"joke\", \"game\", \"bdc\"\r\n"
    L"                   \"heur-dblext\", \"pck\", \"spr\", \"adspy\", \"appl\"\r\n"
    L"                   the following types are enabled by default:\r\n"
    L"                   \"dial\", \"bdc\", \"heur-dblext\", \"adspy\"\r\n"
    L" -without-<type>.. like --with-<type>, but disables this type\r\n"
    L" -alltypes ....... combination of all known -with-<type> options\r\n"
    L" -qua-<type> <dir> the quarantine function enables detected files\r\n"
    L"                   to be isolate in special\r\n"
    L"                   directory by specifying:\r\n"
    L"                   \"qua-move <dir>\", \"qua-copy <dir>\"\r\n"
    L"                   or rather \"-qua-restore <dir>\", \"-qua-delete <dir>\r\n"
    L"                   to restore or delete files\r\n"
    L" @<rspfile> ...... read parameters from the file <rspfile>\r\n"
    L"                   with each option in a separate line\r\n"
    L" - ............... scan standard input as one file, named \"stdin\"\r\n"
    L"\r\n"
    L"list of return codes:\r\n"
    L"   0: Normal program termination, no malware, no error\r\n"
    L"   1: Detection pattern was found in a file or boot sector\r\n"
    L"   2: A detection pattern was found in memory\r\n"
    L"   3: Suspicious file found\r\n"
    L" 100: QZCLS only has displayed this help text\r\n"
    L" 101: A macro was found in a document file\r\n"
    L" 102: The parameter -once was given and QZCLS already ran today\r\n"
    L" 103: Nothing was found, but not everything could be scanned\r\n"
    L" 200: Program aborted, not enough memory available\r\n"
    L" 201: The given response file could not be found\r\n"
    L" 202: Within a response file another @<rsp> directive was found\r\n"
    L" 203: Invalid parameter\r\n"
    L" 204: Invalid (non-existent) directory given at command line\r\n"
    L" 205: The log file could not be created\r\n"
    L" 210: QZCLS could not find a necessary dll file\r\n"
    L" 211: Programm aborted, because the self check failed\r\n"
    L" 212: Virus definition file could not be found or read error\r\n"
    L" 213: An error occured during initialisation\r\n";

constexpr wchar_t kUsageGerman[] =
    L"Aufruf: QZCLS [parameter] [pfad[\\*.ext]] [*.ext]\r\n"
    L"Parameter:\r\n"
    L" -? / -h ......... Zeigt den Hilfetext an\r\n"
    L" -allfiles ....... Prüft alle Dateien\r\n"
    L" -defext ......... Prüft nur Dateien mit den vorgebenen Standarderweiterungen\r\n"
    L" -allboot ........ Durchsucht alle Bootsektoren\r\n"
    L" -alldrives ...... Durchsucht alle Laufwerke\r\n"
    L" -allhard ........ Durchsucht alle lokalen Festplatten\r\n"
    L" -allremote ...... Durchsucht alle Netzlaufwerke\r\n"
    L" -wub ............ Speichert unbekannte Bootsektoren in der Datei '.\\ukb.sav'\r\n"
    L" -s .............. Unterverzeichnisse durchsuchen\r\n"
    L" -z .............. Dateien in Archiven werden ausgepackt und untersucht\r\n"
    L" -noboot ......... Bootsektorprüfung abschalten\r\n"
    L" -nombr .......... Master-Bootsektorprüfung abschalten\r\n"
    L" -nobreak ........ Kein Abbruch über Ctl-C bzw. Ctrl-Break möglich\r\n"
    L" -v .............. Ganze Datei prüfen (Fehlerkennungen sind hierbei möglich)\r\n"
    L" -nopack ......... Interne Prüfung gepackter Dateien abschalten\r\n"
    L" -e [-del | -ren]  Repariert betroffene Dateien\r\n"
    L"                   [-del] Nicht reparable Dateien werden gelöscht\r\n"
    L"                   [-ren] Nicht reparable Dateien werden umbenannt\r\n"
    L" -ren ............ Benennt betroffene Dateien um (*.COM->*.VOM,...)\r\n"
    L" -del ............ Löscht betroffene Dateien\r\n"
    L" -dmnoheur ....... Makro Heuristik ausschalten\r\n"
    L" -dmdel .......... Löscht Dokumente, die verdächtige Makros enthalten\r\n"
    L" -dmdas .......... Löscht alle Makros wenn ein verdächtiges gefunden\r\n"
    L" -dmse ........... Setzt den Returncode auf 101, wenn ein Makro gefunden wurde\r\n"
    L" -heuristic[:|=]1  Heuristik Erkennungstufe niedrig\r\n"
    L" -heuristic[:|=]2  Heuristik Erkennungstufe mittel\r\n"
    L" -heuristic[:|=]3  Heuristik Erkennungstufe hoch\r\n"
    L" -r1 ............. Schreibt nur Fund und Warnungen in die Reportdatei\r\n"
    L" -r2 ............. Zusätzlich alle durchsuchten Pfade vermerken\r\n"
    L" -r3 ............. Zeichnet alle durchsuchten Dateien auf\r\n"
    L" -r4 ............. Ausführlicher Reportmodus\r\n"
    L" -rs ............. Meldungen werden einzeilig ausgegeben\r\n"
    L" -rf<dateiname> .. Name der Reportdatei <dateiname>\r\n"
    L"                   ?d = Tag, ?m = Monat, ?y = Jahr (jeweils 2-stellig)\r\n"
    L" -ra ............. Neue Reportdaten werden angehängt\r\n"
    L" -ro ............. Die Reportdatei wird überschrieben\r\n"
    L" -json<dateiname>  Funde, Warnungen, Fehler und Zusammenfassung als\r\n"
    L"                   JSON Lines (UTF-8, englische Schlüssel) in <dateiname>\r\n"
    L" -q .............. Es werden nur Funde und Fehlermeldungen ausgegeben\r\n"
    L" -lang[:|=]DE .... Texte werden in deutsch ausgegeben\r\n"
    L" -lang[:|=]EN .... Texte werden in englisch ausgegeben\r\n"
    L" -once ........... QZCLS läuft nur einmal pro Tag\r\n"
    L" -x<dir> ......... QZCLS sucht 'seine' Dateien\r\n"
    L"                   z.B. 'norquel3.vdf' in <dir>\r\n"
    L" -tmp<dir> ....... Temporäre Dateien werden im angegebenen Verzeichnis erstellt\r\n"
    L" -if<dateiname> .. QZCLS verwendet die angegebene Ini-Datei\r\n"
    L" -with-<type> .... Erkennt unerwünschte Programme,\r\n"
    L"                   wie \"dial\", \"joke\", \"game\", \"bdc\",\r\n"
    L"                   \"heur-dblext\", \"pck\", \"spr\", \"adspy\", \"appl\"\r\n"
    L"                   Die folgenden Typen sind per Vorgabe aktiviert:\r\n"
    L"                   \"dial\", \"bdc\", \"heur-dblext\", \"adspy\"\r\n"
    L" -without-<type>.. Wie --with-<type>, aber deaktiviert diesen Typ\r\n"
    L" -alltypes ....... Aktiviert alle bekannten -with-<type> Optionen\r\n"
    L" -qua-<type> <dir> Die Quarantäne-Funktion ermöglicht das Isolieren\r\n"
    L"                   von gemeldeten Dateien in ein spezielles Verzeichnis\r\n"
    L"                   durch Angabe von: \"-qua-move <dir>\", \"-qua-copy <dir>\"\r\n"
    L"                   bzw. \"-qua-restore <dir>\", \"-qua-delete <dir>\" zum\r\n"
    L"                   Wiederherstellen oder Löschen\r\n"
    L" @<rspdatei> ..... Parameter werden aus der Datei <rspdatei> gelesen\r\n"
    L"                   wobei jede Option in einer eigenen Zeile steht\r\n"
    L" - ............... Prüft die Standardeingabe als eine Datei \"stdin\"\r\n"
    L"\r\n"
    L"Liste der Returncodes:\r\n"
    L"   0: Normales Programmende, keine Malware, kein Fehler\r\n"
    L"   1: Erkennungsmuster in Datei (oder Bootsektor) gefunden\r\n"
    L"   2: Erkennungsmuster im Speicher gefunden\r\n"
    L"   3: Verdächtige Datei gefunden\r\n"
    L" 100: QZCLS hat nur den Hilfetext angezeigt\r\n"
    L" 101: Es wurde ein Makro in einer Datei gefunden\r\n"
    L" 102: Der Parameter -once war angegeben und QZCLS lief bereits\r\n"
    L" 103: Nichts gefunden, aber nicht alles konnte geprüft werden\r\n"
    L" 200: Programmabbruch wegen Speichermangel\r\n"
    L" 201: Die angegeben Responsedatei wurde nicht gefunden\r\n"
    L" 202: Innerhalb einer Responsedatei wurde @<rsp> angegeben\r\n"
    L" 203: Ungültiger Parameter angegeben\r\n"
    L" 204: Ungültiges Verzeichnis angegeben\r\n"
    L" 205: Die angegebene Reportdatei konnte nicht erzeugt werden\r\n"
    L" 210: QZCLS hat eine benötigte DLL nicht gefunden\r\n"
    L" 211: Programm abgebrochen, da Selbstprüfung fehlgeschlagen\r\n"
    L" 212: Virendefinitionsdatei nicht gefunden oder Lesefehler\r\n"
    L" 213: Initialisierungsfehler\r\n";

constexpr wchar_t kUsageDebugEnglish[] =
    L"\r\n"
    L"test/debug options:\r\n"
    L" -d1 ............. the log file will be flushed after each output\r\n"
    L" -d2 ............. use only if instructed to do so by our hotline!\r\n";

constexpr wchar_t kUsageDebugGerman[] =
    L"\r\n"
    L"Test/Debug Parameter:\r\n"
    L" -d1 ............. Die Reportdatei wird nach jeder Ausgabe geflusht\r\n"
    L" -d2 ............. Nur auf Nachfrage unserer Hotline verwenden!\r\n";

constexpr wchar_t kUsageExamplesEnglish[] =
    L"\r\n"
    L"examples:\r\n"
    L"   scan all files on drive C:\r\n"
    L"    QZCLS -s C:\\*\r\n"
    L"   scan, repair & delete damaged/overwritten files on drives C: and D:\r\n"
    L"    QZCLS C:\\ D:\\ -s -e";

constexpr wchar_t kUsageExamplesGerman[] =
    L"\r\n"
    L"Beispiele:\r\n"
    L"   Alle Dateien auf Laufwerk C: prüfen\r\n"
    L"    QZCLS -s C:\\*\r\n"
    L"   Programmdateien auf Laufwerk C: und D: prüfen\r\n"
    L"    QZCLS C:\\ D:\\ -s";

// Row i holds message i, so a lookup is one index (checked below).
constexpr CatalogueEntry kCatalogue[] = {
    // Run control
    {MSG_OUT_OF_MEMORY, L" ERROR: out of memory", L" FEHLER: Speichermangel - Programm beendet"},
    {MSG_RSP_OPEN_FAILED, L" ERROR: cannot open the response file '%s'\r\n",
     L"Die Responsedatei '%s' kann nicht geöffnet werden.\r\n"},
    {MSG_RSP_INVALID_OPTION, L" ERROR: invalid option in response file '%s'\r\n",
     L" FEHLER: in der Responsedatei '%s'\r\n"},
    {MSG_RSP_PARAMETER, L" parameter: '%s'\r\n", L" FEHLER: Parameter: '%s'\r\n"},
    {MSG_RSP_RECURSIVE, L" recursive processing of response files is not possible\r\n",
     L" FEHLER: Eine rekursive Bearbeitung der Responsedatei ist nicht vorgesehen.\r\n"},
    {MSG_UNKNOWN_OPTION, L"unknown option: '%s'\r\n", L" Unbekannter Parameter: '%s'\r\n"},
    {MSG_INVALID_PATH, L"invalid path %s\r\n", L" Ungültiger Pfad %s\r\n"},
    {MSG_CHECKING_LIST, L"checking drive/path (list): %s", L"Prüfe Laufwerk/Pfad (list): %s"},
    {MSG_CHECKING_CWD, L"checking drive/path (cwd): %s", L"Prüfe Laufwerk/Pfad (cwd): %s"},
    {MSG_SCAN_ABORTED, L"scan aborted by user\r\n", L"Der Suchlauf wurde durch Benutzereingabe abgebrochen!\r\n"},
    {MSG_ONCE_ALREADY_RAN, L"Norquel -once already ran today", L"QZCLS -once wurde heute bereits ausgeführt"},
    {MSG_LOAD_FAILED, L"ERROR: (%d) loading the file %s", L" FEHLER: (%d) beim Laden der Datei %s"},
    {MSG_TEMP_DIR_UNUSABLE, L"ERROR: (%d) the directory for temporary files %s cannot be used: %s\r\n",
     L" FEHLER: (%d) Das Verzeichnis für temporäre Dateien %s ist nicht benutzbar: %s\r\n"},
    // Output, report, summary, abort and fatal errors
    {MSG_FILE_DATE_TIME_SIZE, L" Date: %2d.%02d.%04d  Time: %02d:%02d:%02d  Size: %lu",
     L" Datum: %2d.%02d.%04d  Zeit: %02d:%02d:%02d  Größe: %lu"},
    {MSG_PRESS_RETURN, L"--- Press RETURN to continue ---", L"--- Weiter mit RETURN ---"},
    {MSG_FMT_DATETIME, L"%m/%d/%Y %H:%M:%S", L"%d.%m.%Y %H:%M:%S"},
    {MSG_REPORT_CREATED, L"Report created on %s\r\n\r\n", L"Report erstellt am %s\r\n\r\n"},
    {MSG_COMMAND_LINE, L"Command line: ", L"Kommandozeile: "},
    {MSG_REPORT_OPEN_FAILED, L" ERROR: cannot open response file '%s'",
     L" FEHLER: Kann die Reportdatei '%s' nicht öffnen!"},
    {MSG_REPORT_WRITE_FAILED, L" ERROR: cannot write to the report file '%s': %s\r\n",
     L" FEHLER: Kann nicht in die Reportdatei '%s' schreiben: %s\r\n"},
    {MSG_ASK_ABORT, L"\r\nDo you really want to abort? [y|N]",
     L"\r\nWollen Sie den Suchlauf wirklich abbrechen? [j|n]"},
    {MSG_SUM_HEADER, L"----- scan results -----", L"----- Suchergebnisse -----"},
    {MSG_SUM_DIRS, L" directories: %8ld", L" Verzeichnisse: %8ld"},
    {MSG_SUM_FILES, L"       files: %8ld", L"       Dateien: %8ld"},
    {MSG_SUM_ALERTS, L"      alerts: %8ld", L"        Alarme: %8ld"},
    {MSG_SUM_SUSPICIOUS, L"  suspicious: %8ld", L"    Verdächtig: %8ld"},
    {MSG_SUM_REPAIRED, L"    repaired: %8ld", L"     Repariert: %8ld"},
    {MSG_SUM_DELETED, L"     deleted: %8ld", L"      Gelöscht: %8ld"},
    {MSG_SUM_RENAMED, L"     renamed: %8ld", L"     Umbenannt: %8ld"},
    {MSG_SUM_WARNINGS, L"    warnings: %8ld", L"     Warnungen: %8ld"},
    {MSG_SUM_TIME, L"   scan time: %02d:%02d:%02d", L"Benötigte Zeit: %02d:%02d:%02d"},
    {MSG_SUM_FOOTER, L"--------------------------", L"--------------------------"},
    {MSG_THANK_YOU, L"Thank you for using Norquel", L"Vielen Dank für den Einsatz von Norquel."},
    {MSG_ERR_CODE, L"ERROR: (%d) %s\r\n", L" FEHLER: (%d) %s\r\n"},
    {MSG_NO_MEMORY, L"not enough memory available", L"Zu wenig Speicher verfügbar"},
    {MSG_VDF_CANNOT_OPEN, L"cannot open virus definition file", L"Die VDF-Datei konnte nicht gefunden werden"},
    {MSG_VDF_CANNOT_READ, L"cannot read virus definition file", L"Die VDF-Datei konnte nicht gelesen werden"},
    {MSG_VDF_DESTROYED, L"the virus definition file is destroyed", L"Die VDF-Datei ist zerstört"},
    {MSG_VDF_WRONG_VERSION, L"wrong version of the virus definition file",
     L"Die VDF-Datei liegt in einer falschen Version vor"},
    {MSG_ERR_UNKNOWN_CAUSE, L"ERROR: unknown cause", L"FEHLER: Unbekannte Ursache"},
    {MSG_SELF_MODIFIED, L"program file of Norquel has been modified", L"FEHLER: QZCLS wurde verändert"},
    {MSG_SELF_CHECK_FAILED, L"could not perform self check",
     L"FEHLER: QZCLS konnte den Selbsttest nicht ausführen"},
    // Engine and definition files
    {MSG_VDF_NOT_FOUND, L" cannot open virus definition file %s", L" VDF-Datei %s konnte nicht gefunden werden."},
    {MSG_VDF_VERSION, L"VDF version: %d.%d.%d.%d - FUP(%d), created %s\r\n",
     L"VDF-Version: %d.%d.%d.%d - FUP(%d), vom %s\r\n"},
    {MSG_FMT_DATE, L"%m/%d/%Y", L"%d.%m.%Y"},
    {MSG_VDF_OUTDATED, L"WARNING: the virus definitions are %d days old, update them (qzupdate)",
     L"WARNUNG: Die Virendefinitionen sind %d Tage alt, bitte aktualisieren (qzupdate)"},
    // File results
    {MSG_ALERT, L"ALERT", L"ALARM"},
    {MSG_REPAIRED, L" file was repaired", L" Die Datei wurde repariert."},
    {MSG_NOT_REPAIRABLE, L" file is not repairable", L" Die Datei konnte nicht repariert werden."},
    {MSG_NOT_REPAIRED, L" file could not repaired!", L" Die Datei konnte nicht repariert werden!"},
    {MSG_SUSP_REMOVED, L" suspicious code removed", L" Der verdächtige Code wurde entfernt."},
    {MSG_SUSP_NOT_REMOVABLE, L" suspicious code is not removable", L"Der verdächtige Code ist nicht entfernbar."},
    {MSG_SUSP_NOT_REMOVED, L" suspicious code could not be removed!",
     L" Der verdächtige Code konnte nicht entfernt werden!"},
    {MSG_NOT_SCANNED, L" file was not scanned at all!", L" Die Datei wurde nicht untersucht!"},
    {MSG_NOT_SCANNED_COMPLETELY, L" file was not scanned completely!",
     L" Die Datei wurde nicht vollständig geprüft!"},
    {MSG_DELETED, L" file deleted.", L" Die Datei wurde gelöscht."},
    {MSG_ERR_DELETE, L" error: could not delete file", L" FEHLER: Die Datei konnte nicht gelöscht werden."},
    {MSG_RENAMED, L" file renamed.", L" Die Datei wurde umbenannt."},
    {MSG_ERR_RENAME, L" ERROR: could not rename file", L" FEHLER: Die Datei konnte nicht umbenannt werden."},
    {MSG_MAILBOX_NOT_DELETED, L"WARNING: Mailbox could not be deleted!",
     L" WARNUNG: Mailbox wurde nicht gelöscht!"},
    {MSG_MAILBOX_NOT_MOVED, L"WARNING: Mailbox was not moved to quarantine!",
     L" WARNUNG: Mailbox wurde nicht in das Quarantäneverzeichnis verschoben!"},
    {MSG_ERR_OPEN_READ, L" ERROR: could not open file for read access",
     L" FEHLER: Die Datei konnte nicht zum Lesen geöffnet werden."},
    {MSG_ERR_OPEN_WRITE, L" ERROR: could not open file for write access",
     L" FEHLER: Die Datei konnte nicht zum Schreiben geöffnet werden."},
    {MSG_ERR_READ, L" ERROR: could not read file", L" FEHLER: Aus der Datei konnte nicht gelesen werden."},
    {MSG_ERR_WRITE, L" ERROR: could not write file", L" FEHLER: Die Datei konnte nicht geschrieben werden."},
    {MSG_ERR_TEMP_CREATE, L" ERROR: could not create temporary file",
     L" FEHLER: Temporäre Datei konnte nicht angelegt werden."},
    {MSG_ERR_TEMP_READ, L" ERROR: read error in temporary file", L" FEHLER: Lesefehler in der temporären Datei."},
    {MSG_ERR_TEMP_WRITE, L" ERROR: write error in temporary file",
     L" FEHLER: Schreibfehler in der temporären Datei."},
    {MSG_WARN_ACCESS_DENIED, L" WARNING: file access denied", L" WARNUNG: Zugriff verweigert."},
    {MSG_WARN_BAD_LENGTH, L" WARNING: invalid file length in directory",
     L" WARNUNG: Ungültige Dateilänge im Verzeichnis."},
    {MSG_WARN_BAD_DATETIME, L" WARNING: invalid date or time in directory",
     L" WARNUNG: Ungültiger Datum-/Zeiteintrag im Verzeichnis."},
    {MSG_WARN_COM_TOO_LARGE, L" WARNING: program (.COM) is too large",
     L" WARNUNG: Programmdatei (.COM) ist zu groß."},
    {MSG_WARN_BAD_START, L" WARNING: invalid program start address", L" WARNUNG: Ungültige Startadresse."},
    {MSG_WARN_BAD_EXE_HEADER, L" WARNING: invalid EXE header", L" WARNUNG: Ungültiger EXE-Header."},
    {MSG_WARN_DESTROYED, L" WARNING: file may have been destroyed by a malware",
     L" WARNUNG: Die Datei wurde möglicherweise von Malware zerstört."},
    {MSG_WARN_OLE2_CORRUPT, L" WARNING: this OLE2 file may be corrupted",
     L" WARNUNG: Die Datei (OLE2/Compound Document) ist beschädigt."},
    {MSG_WARN_MACRO_VIRUS, L" WARNING: file may contain a macro virus",
     L" WARNUNG: Die Datei könnte einen Makro-Virus enthalten."},
    {MSG_INFO_BOOT_IMAGE, L" INFO: file contains an image of a boot record virus",
     L" INFO: Die Datei enthält ein Abbild eines Bootsektorvirus."},
    {MSG_INFO_MACROS, L" INFO: file contains macros", L" INFO: Die Datei enthält Makros."},
    {MSG_INFO_MACROS_DELETED, L" INFO: all macros have been deleted", L" INFO: Alle Makros wurden gelöscht."},
    {MSG_INFO_DETECTION_NAME, L" INFO: detection name %s", L" INFO: Name der Erkennung %s"},
    // Archives
    {MSG_ARC_NOT_EXTRACTED, L"WARNING: archive \"%s\" could not be extracted.",
     L" WARNUNG: Das Archiv \"%s\" konnte nicht extrahiert werden."},
    {MSG_ARC_MAX_RECURSION, L"WARNING: maximum recursion level achieved.",
     L" WARNUNG: Maximale Rekursionstiefe im Archiv erreicht."},
    {MSG_ARC_TIME_BUDGET, L"WARNING: \"%s\" was not scanned completely: the time allowed for one file ran out.",
     L" WARNUNG: \"%s\" wurde nicht vollständig durchsucht: Die Zeit für eine Datei ist abgelaufen."},
    {MSG_ARC_OBJECT_BUDGET, L"WARNING: \"%s\" was not scanned completely: it holds more objects than one file may.",
     L" WARNUNG: \"%s\" wurde nicht vollständig durchsucht: Sie enthält mehr Objekte als erlaubt."},
    // Walk
    {MSG_DIR_NOT_LISTED, L"WARNING: directory \"%s\" could not be listed.",
     L" WARNUNG: Das Verzeichnis \"%s\" konnte nicht gelesen werden."},
    // Quarantine
    {MSG_QUA_MOVED, L"File has been moved to quarantine.", L"Datei wurde in das Quarantänverzeichnis verschoben."},
    {MSG_QUA_COPIED, L"File has been copied to quarantine.", L"Datei wurde in das Quarantänverzeichnis kopiert."},
    {MSG_QUA_RESTORED, L"File has been restored from quarantine.",
     L"Datei wurde aus der Quarantäne wiederhergestellt."},
    {MSG_QUA_DELETED, L"File has been deleted from quarantine.", L"Datei wurde aus der Quarantäne gelöscht."},
    {MSG_QUA_ALREADY_PRESENT, L"File is already present.", L"Datei ist bereits vorhanden."},
    {MSG_QUA_NOT_DELETED, L"File could not be deleted.", L"Datei konnte nicht gelöscht werden."},
    {MSG_QUA_SOURCE_NOT_FOUND, L"Source directory was not found.", L"Quellpfad wurde nicht gefunden."},
    {MSG_QUA_DEST_NOT_FOUND, L"Destination directory was not found.", L"Zielpfad wurde nicht gefunden."},
    {MSG_QUA_UNKNOWN, L"Unknown.", L"Unbekannter Fehler."},
    {MSG_QUA_WRONG_FORMAT, L"Wrong quarantine format.", L"Falsches Quarantäne Format."},
    // Boot records
    {MSG_BOOT_CHECKING, L"checking the boot record of drive %c:", L"Prüfe den Bootsektor von Laufwerk %c:"},
    {MSG_BOOT_VIRUS_CODE, L" VIRUS: the boot record contains code of the virus '%s'!",
     L" VIRUS: Der Bootsektor enthält Code des Virus '%s'!"},
    {MSG_BOOT_VIRUS_PATTERN, L" VIRUS: the boot record contains a detection pattern of the virus '%s'!",
     L" VIRUS: Der Bootsektor enthält ein Erkennungsmuster des Virus '%s'!"},
    {MSG_BOOT_UNKNOWN, L"This boot record is unknown!", L"Der Bootsektor ist unbekannt!"},
    {MSG_BOOT_KNOWN_CODE, L"This boot record contains known code!", L"Der Bootsektor enthält bekannten Code!"},
    {MSG_BOOT_CONSTANT, L"This boot record contains constant values!", L"Der Bootsektor enthält konstante Werte!"},
    {MSG_BOOT_SAVING, L"Saving the unknown boot record in the file '%s'",
     L"Speichere den unbekannten Bootsektor in der Datei '%s'"},
    {MSG_BOOT_SAVE_OPEN_FAILED, L"ERROR: Cannot open/create the file '%s'",
     L" FEHLER: Kann die Datei '%s' nicht erstellen/öffnen"},
    {MSG_WARN_BPB_DIFF, L" WARNING: the bios parameter blocks are different",
     L" WARNUNG: Die Disk-Parameter-Blöcke sind unterschiedlich."},
    {MSG_MBR_CHECKING, L"checking the master boot record of drive %02Xh",
     L"Prüfe den Master-Bootsektor von Laufwerk %02Xh:"},
    {MSG_MBR_VIRUS_CODE, L" VIRUS: the MBR contains code of the virus '%s'",
     L" VIRUS: Der Master-Bootsektor enthält Code des Virus '%s'!"},
    {MSG_MBR_VIRUS_PATTERN, L" VIRUS: the MBR contains a detection pattern of the virus '%s'",
     L" VIRUS: Der Master-Bootsektor enthält ein Erkennungsmuster des Virus '%s'!"},
    {MSG_SECTOR_VIRUS_CODE, L" VIRUS: hd:0x%02X, h:%d, t:%d, s:%d contains code of the virus '%s'",
     L"Der Bootsektor (hd=0x%02X, h=%d, t=%d, s=%d) enthält Code des Virus %s"},
    {MSG_SECTOR_VIRUS_PATTERN,
     L" VIRUS: hd:0x%02X, h:%d, t:%d, s:%d contains a detection pattern of the virus '%s'",
     L"Der Bootsektor (hd=0x%02X, h=%d, t=%d, s=%d) enthält ein Erkennungsmuster des Virus '%s'"},
    {MSG_WARN_PARTITION_DIFF, L" WARNING: the partition tables were different",
     L" WARNUNG: Die Partitiontabellen unterscheiden sich."},
    {MSG_ASK_REMOVE_VIRUS, L"Remove the virus [y,N]?", L"Soll der Virus entfernt werden [j,N]?"},
    {MSG_REPAIR_CANCELLED, L" file repair was cancelled by user", L"Die Datei wurde auf Befehl nicht repariert."},
    {MSG_ERR_READ_RECORD, L" ERROR (%d): cannot read record", L" FEHLER %d: Sektor konnte nicht gelesen werden."},
    {MSG_ERR_WRITE_RECORD, L" ERROR (%d): cannot write record",
     L" FEHLER %d: Sektor konnte nicht geschrieben werden."},
    {MSG_ERR_ORIG_PATTERN, L" ERROR: the boot detection pattern of the original records is invalid",
     L" FEHLER: Das Erkennungsmuster des orig. Sektors ist ungültig."},
    {MSG_WARN_NOT_BOOT_RECORD, L" WARNING: the record is not a valid boot record",
     L" WARNUNG: Der Sektor ist kein gültiger Bootsektor."},
    {MSG_WARN_NO_BOOT_PATTERN, L" WARNING: the record does not have a valid boot detection pattern",
     L" WARNUNG: Der Sektor enthält kein gültiges Erkennungsmuster."},
    {MSG_BOOT_REPAIRED_REBOOT,
     L"\r\n"
     L"A boot sector has been repaired.\r\n"
     L"Until you restart your computer, the operating system\r\n"
     L"continues to use values from the infected boot sector.\r\n"
     L"Please reboot your computer now.\r\n",
     L"\r\n"
     L"Es wurde ein Bootsektor repariert.\r\n"
     L"Das Betriebssystem verwendet bis zu einem Neustart\r\n"
     L"die alten, jetzt ungültigen Daten des infizierten Sektors.\r\n"
     L"Diese Daten werden nur bei einem Neustart aktualisiert.\r\n"},
    {MSG_REBOOT_CLEAN,
     L"Reboot your computer from a clean system disk and\r\n"
     L"check the system again.\r\n",
     L"Starten Sie bitte Ihren Rechner von einer 'sauberen' Diskette und\r\n"
     L"prüfen Sie dann das System erneut mit Norquel.\r\n"},
    {MSG_PRESS_ENTER_TO_QUIT, L"\rPlease press the Enter key to quit.",
     L"\rDrücken Sie bitte die Return-Taste, um QZCLS zu beenden."},
    // Memory
    {MSG_MEM_CHECK_RUNNING, L"memory check is running...", L"Speicherprüfung läuft..."},
    {MSG_MEM_PATTERN_FOUND, L"\r\na detection pattern of '%s' was found at address %08lXh\r\n",
     L"\r\nErkennungsmuster der Malware '%s' an Adresse %08lXh gefunden.\r\n"},
    {MSG_MEM_CHECK_CLEAN, L"memory check completed, no detection pattern found",
     L"Speicherprüfung ohne Befund beendet"},
    // Help texts, shown through the pager
    {MSG_USAGE, kUsageEnglish, kUsageGerman},
    {MSG_USAGE_DEBUG, kUsageDebugEnglish, kUsageDebugGerman},
    {MSG_USAGE_EXAMPLES, kUsageExamplesEnglish, kUsageExamplesGerman},
};

constexpr bool RowsFollowIdentifiers() {
  for (int i = 0; i < kMessageCount; ++i) {
    if (kCatalogue[i].id != i) return false;
  }
  return true;
}
static_assert(std::size(kCatalogue) == kMessageCount, "every message has exactly one row");
static_assert(RowsFollowIdentifiers(), "row i of the catalogue holds message i");

}  // namespace

const wchar_t* MsgText(MessageId id) {
  const CatalogueEntry& entry = kCatalogue[id];
  return g_Settings.fGerman ? entry.german : entry.english;
}

const wchar_t* MsgTextEnglish(MessageId id) { return kCatalogue[id].english; }

}  // namespace qz
