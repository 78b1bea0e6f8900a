# The microphone, device lists and mute checks reach the sound server through the platform layer.
target_link_libraries(mondrel_audio PUBLIC mondrel_platform)
