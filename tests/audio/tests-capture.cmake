mondrel_test(audio_capture
  SOURCES
  capture_test.cpp
  mute_test.cpp
  capture_pulse_test.cpp
  pulse_daemon.cpp
  DEPS mondrel_audio mondrel_fakes
  SERIAL_TESTS "CapturePulse.*:MuteCheck.LateAnswersAreDropped:MuteCheck.Slow*:MuteCheck.AHungServerHoldsOneProbeThread:CaptureThread.KeepReadyTakeBeginsWithThePreroll")
