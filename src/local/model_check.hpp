#pragma once
// Checks a model's files before sherpa-onnx sees them. The library ends the whole process
// (no exception, no error value) when a model lacks metadata it needs, has the wrong number of
// inputs or outputs, or comes with a tokens file it does not expect, so every create call is
// preceded by these checks. They read only the ONNX header (graph inputs and outputs, metadata)
// with a small protobuf walk that seeks past the weights.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "local/models.hpp"

namespace mondrel::local::check {

inline constexpr const char* kLoadFailed = "The model couldn't be loaded";
inline constexpr const char* kFilesMissing = "The model's files are missing; download it again";

struct OnnxHeader {
    std::map<std::string, std::string> metadata;
    std::vector<std::string> inputs;   // graph inputs that are not initializers, in order
    std::vector<std::string> outputs;
};

// The header of an ONNX file; the error names what is wrong (for the log).
Result<OnnxHeader> read_header(const stdfs::path& path);

// True for an existing regular file that is not a symbolic link.
bool is_plain_file(const stdfs::path& path);

// A decimal text of digits only that fits in 31 bits.
bool is_count(const std::string& s);

struct Recogniser {
    bool multilingual = false;            // Whisper only
    std::vector<std::string> languages;   // the language codes of a multilingual Whisper model
};

// Every file of a recogniser: kFilesMissing when one is absent, a folder or a link;
// kLoadFailed when its header, metadata or tokens would make sherpa-onnx fail or stop.
Result<Recogniser> recogniser(const ModelFiles& files);

// Silero voice detection: inputs (input, state, sr) with two outputs, or (input, sr, h, c) with
// three. The error is the reason, for the log.
Status silero(const stdfs::path& path);

// A wespeaker or 3D-Speaker embedding model sherpa-onnx accepts.
Status speaker(const stdfs::path& path);

}  // namespace mondrel::local::check
