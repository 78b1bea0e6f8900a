// Keeps the audio library non-empty until its first routines land.
namespace mondrel::audio {
int library_marker() { return 0; }
}  // namespace mondrel::audio
