// Libraries loaded for fixtures and rendering keep state for the life of the process, which
// LeakSanitizer would report at exit: fontconfig (poppler's font lookup) and the HEVC encoder
// behind the HEIF test pictures; Qt's PDF module (its PDF engine and the scroller its view grabs).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libx265.so\nleak:libQt6Pdf.so\nleak:libQt6PdfWidgets.so\nleak:"
         "QScroller::grabGesture\n";
}
