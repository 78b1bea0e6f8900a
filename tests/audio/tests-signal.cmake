# Signal routines (resampling, WAV reading, echo detection), Ogg Opus files, M4A and MP3
# export, and their benchmark program.
mondrel_test(audio_signal
  SOURCES
    dsp_test.cpp
    echo_test.cpp
    opus_test.cpp
    export_test.cpp
  DEPS mondrel_audio mondrel_fakes)
add_executable(bench_audio_signal bench_signal.cpp)
target_link_libraries(bench_audio_signal PRIVATE mondrel_audio)
add_executable(bench_audio_opus bench_opus.cpp)
target_link_libraries(bench_audio_opus PRIVATE mondrel_audio)
