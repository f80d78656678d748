# Sourced by the benchmarks: the two floors a scan of a list of files is
# measured against, both over a file of paths, one a line.
#   cat_list LIST        cat of every file, one after another, to /dev/null
#   parallel_list LIST   bench/parallel_read: every file read whole on
#                        $read_threads threads (default: the processors)
# build_parallel_read DIR compiles the reader into DIR first.
build_parallel_read() {
  parallel_read_bin="$1/parallel_read"
  g++ -O2 -std=c++20 -pthread -o "$parallel_read_bin" "$(dirname "${BASH_SOURCE[0]}")/parallel_read.cc"
}
cat_list() { tr '\n' '\0' < "$1" | xargs -0 cat > /dev/null; }
parallel_list() { "$parallel_read_bin" ${read_threads:-} < "$1" > /dev/null; }
