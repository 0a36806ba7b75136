// Libraries loaded for fixtures and rendering keep state for the life of the process, which
// LeakSanitizer would report at exit: fontconfig (poppler's font lookup) and the HEVC encoder
// behind the HEIF test pictures. Qt's PDF view keeps its page renderer's thread and a gesture
// scroller of its own past its deletion.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libx265.so\nleak:QPdfPageRenderer::setRenderMode\nleak:QScroller::"
         "grabGesture\n";
}
