# Ogg Opus files (libopus, libogg).
pkg_check_modules(audio_signal_codecs REQUIRED IMPORTED_TARGET opus ogg)
target_link_libraries(mondrel_audio PUBLIC PkgConfig::audio_signal_codecs)
