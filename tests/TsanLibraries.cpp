// Linked into every test program of a ThreadSanitizer build. FFmpeg's codecs
// and the x265 encoder that builds fixtures run threads of their own and hand
// buffers between them through atomics and pools inside libraries that are
// not instrumented: ThreadSanitizer sees a buffer allocated on one of their
// threads and freed on another without the ordering, and reports races that
// are not there. Reports with a frame in those libraries are left out; races
// between our own threads still show.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libavutil.so\n"
         "race:libavcodec.so\n"
         "race:libx265.so\n";
}
