# Signal routines (resampling, WAV reading, echo detection) and their benchmark program.
mondrel_test(audio_signal
  SOURCES
    dsp_test.cpp
    echo_test.cpp
  DEPS mondrel_audio)
add_executable(bench_audio_signal bench_signal.cpp)
target_link_libraries(bench_audio_signal PRIVATE mondrel_audio)
