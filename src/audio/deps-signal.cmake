# Ogg Opus files (libopus, libogg); the export writes through the platform's encoded-file writer.
pkg_check_modules(audio_signal_codecs REQUIRED IMPORTED_TARGET opus ogg)
target_link_libraries(mondrel_audio PUBLIC PkgConfig::audio_signal_codecs mondrel_platform)
