// Sample format facts and the process-wide sound system.
#include "platform/pulse_backend.hpp"

#include "core/installed.hpp"

namespace mondrel::platform {

const char* sample_format_name(SampleFormat f) {
    switch (f) {
        case SampleFormat::I8: return "i8";
        case SampleFormat::I16: return "i16";
        case SampleFormat::I24: return "i24";
        case SampleFormat::I32: return "i32";
        case SampleFormat::I64: return "i64";
        case SampleFormat::U8: return "u8";
        case SampleFormat::U16: return "u16";
        case SampleFormat::U24: return "u24";
        case SampleFormat::U32: return "u32";
        case SampleFormat::U64: return "u64";
        case SampleFormat::F32: return "f32";
        case SampleFormat::F64: return "f64";
    }
    return "?";
}

size_t sample_format_bytes(SampleFormat f) {
    switch (f) {
        case SampleFormat::I8: case SampleFormat::U8: return 1;
        case SampleFormat::I16: case SampleFormat::U16: return 2;
        case SampleFormat::I24: case SampleFormat::U24: return 3;
        case SampleFormat::I32: case SampleFormat::U32: case SampleFormat::F32: return 4;
        case SampleFormat::I64: case SampleFormat::U64: case SampleFormat::F64: return 8;
    }
    return 1;
}

std::shared_ptr<AudioBackend> audio_backend() {
    AudioSystem& sys = Installed<AudioSystem>::get();
    std::lock_guard lk(sys.m);
    if (!sys.backend) sys.backend = make_pulse_backend();
    return sys.backend;
}

}  // namespace mondrel::platform
