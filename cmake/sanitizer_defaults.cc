// Linked into every program of a sanitized build (tests, fuzz targets and
// qzcls itself), so that the leak check knows what is not ours to mend.
//
// libgsf leaves a directory entry of a damaged compound file behind when it
// refuses the file inside gsf_infile_msole_new; the OLE2 reader has no
// handle on it. Its stack runs through GLib, built without frame pointers,
// so the suppression matches only where allocation stacks are taken with the
// full unwinder: the compound-file fuzz target and its regression inputs run
// with fast_unwind_on_malloc=0 (tests/fuzz/run.sh).
extern "C" const char* __lsan_default_suppressions() { return "leak:gsf_infile_msole_new\n"; }

// A suppressed leak is not worth a line on standard error, which the tests
// compare.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
