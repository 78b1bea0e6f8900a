#include "local/model_check.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "core/log.hpp"

namespace mondrel::local::check {

namespace {

constexpr const char* kTarget = "mondrel_lib::local";
// Texts we read out of a header (names, metadata values) are short; anything longer is skipped
// when it is a weight and refused when it is a text.
constexpr uint64_t kLongestText = 16u << 20;

// Reads protobuf fields from a file without loading it: a window [pos, end) over the stream.
class Walk {
public:
    Walk(std::ifstream& in, uint64_t pos, uint64_t end) : in_(&in), pos_(pos), end_(end) {}

    bool done() const { return pos_ >= end_; }

    Result<uint64_t> varint() {
        uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (pos_ >= end_) return err("truncated varint");
            char c = 0;
            in_->seekg(static_cast<std::streamoff>(pos_));
            if (!in_->get(c)) return err("read failed");
            ++pos_;
            auto b = static_cast<uint8_t>(c);
            v |= static_cast<uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80)) return v;
        }
        return err("varint too long");
    }

    struct Field {
        uint32_t number = 0;
        uint32_t wire = 0;
        uint64_t start = 0;  // length-delimited: where the bytes begin
        uint64_t length = 0;
    };

    // The next field; length-delimited and fixed fields are skipped over (the caller may look
    // inside a length-delimited one through `sub`).
    Result<Field> next() {
        auto key = varint();
        if (!key) return key.error();
        Field f;
        f.number = static_cast<uint32_t>(*key >> 3);
        f.wire = static_cast<uint32_t>(*key & 7);
        if (f.number == 0) return err("field number 0");
        switch (f.wire) {
            case 0: {
                auto v = varint();
                if (!v) return v.error();
                break;
            }
            case 1:
                if (end_ - pos_ < 8) return err("truncated fixed64");
                pos_ += 8;
                break;
            case 5:
                if (end_ - pos_ < 4) return err("truncated fixed32");
                pos_ += 4;
                break;
            case 2: {
                auto len = varint();
                if (!len) return len.error();
                if (*len > end_ - pos_) return err("length past the end");
                f.start = pos_;
                f.length = *len;
                pos_ += *len;
                break;
            }
            default:
                return err("unsupported wire type");
        }
        return f;
    }

    Walk sub(const Field& f) const { return Walk(*in_, f.start, f.start + f.length); }

    Result<std::string> text(const Field& f) const {
        if (f.length > kLongestText) return err("text too long");
        std::string s(f.length, '\0');
        in_->seekg(static_cast<std::streamoff>(f.start));
        if (f.length && !in_->read(s.data(), static_cast<std::streamsize>(f.length))) return err("read failed");
        return s;
    }

private:
    std::ifstream* in_;
    uint64_t pos_;
    uint64_t end_;
};

// The string in field `number` of a small message (the last one wins, as protobuf does).
Result<std::string> string_field(Walk w, uint32_t number) {
    std::string out;
    while (!w.done()) {
        auto f = w.next();
        if (!f) return f.error();
        if (f->number == number) {
            if (f->wire != 2) return err("wrong wire type");
            auto s = w.text(*f);
            if (!s) return s.error();
            out = std::move(*s);
        }
    }
    return out;
}

Status read_graph(Walk w, OnnxHeader& h) {
    std::vector<std::string> inputs;
    std::set<std::string> initializers;
    while (!w.done()) {
        auto f = w.next();
        if (!f) return f.error();
        if (f->number != 5 && f->number != 11 && f->number != 12) continue;
        if (f->wire != 2) return err("wrong wire type in graph");
        // TensorProto keeps its name in field 8; ValueInfoProto in field 1.
        auto name = string_field(w.sub(*f), f->number == 5 ? 8 : 1);
        if (!name) return name.error();
        if (f->number == 5) {
            initializers.insert(std::move(*name));
        } else if (f->number == 11) {
            inputs.push_back(std::move(*name));
        } else {
            h.outputs.push_back(std::move(*name));
        }
    }
    for (auto& n : inputs) {
        if (!initializers.count(n)) h.inputs.push_back(std::move(n));
    }
    return {};
}

Status read_entry(Walk w, OnnxHeader& h) {
    std::string key, value;
    while (!w.done()) {
        auto f = w.next();
        if (!f) return f.error();
        if ((f->number == 1 || f->number == 2) && f->wire == 2) {
            auto s = w.text(*f);
            if (!s) return s.error();
            (f->number == 1 ? key : value) = std::move(*s);
        }
    }
    h.metadata[key] = value;
    return {};
}

// One failed check: logged with the file, answered with the user's sentence.
Error refuse(const stdfs::path& path, const std::string& why, const char* sentence = kLoadFailed) {
    log::warn(kTarget, "model check: " + path.string() + ": " + why);
    return err(sentence);
}

std::vector<std::string> split_commas(const std::string& s) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, ',')) out.push_back(item);
    return out;
}

const std::string* meta(const OnnxHeader& h, const char* key) {
    auto it = h.metadata.find(key);
    return it == h.metadata.end() ? nullptr : &it->second;
}

// Every key present as a count; the first one missing or malformed is named in `why`.
bool counts(const OnnxHeader& h, std::initializer_list<const char*> keys, std::string& why) {
    for (const char* k : keys) {
        const std::string* v = meta(h, k);
        if (!v) {
            why = std::string("metadata \"") + k + "\" missing";
            return false;
        }
        if (!is_count(*v)) {
            why = std::string("metadata \"") + k + "\" is not a count: " + *v;
            return false;
        }
    }
    return true;
}

Result<OnnxHeader> header_with(const stdfs::path& path, size_t ins, std::initializer_list<size_t> outs) {
    auto h = read_header(path);
    if (!h) return refuse(path, h.error().message);
    if (h->inputs.size() != ins || std::find(outs.begin(), outs.end(), h->outputs.size()) == outs.end()) {
        return refuse(path, "unexpected inputs/outputs (" + std::to_string(h->inputs.size()) + "/" +
                                std::to_string(h->outputs.size()) + ")");
    }
    return h;
}

// The lines of a tokens file, without empty ones.
Result<std::vector<std::string>> token_lines(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return refuse(path, "cannot open tokens");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    if (lines.empty()) return refuse(path, "empty tokens file");
    return lines;
}

Result<Recogniser> transducer(const ModelFiles& f) {
    auto enc = header_with(f.encoder, 2, {2});
    if (!enc) return enc.error();
    std::string why;
    if (!counts(*enc, {"vocab_size", "subsampling_factor", "pred_rnn_layers", "pred_hidden"}, why)) {
        return refuse(f.encoder, why);
    }
    auto dec = header_with(f.decoder, 4, {4});
    if (!dec) return dec.error();
    auto join = header_with(*f.joiner, 2, {1});
    if (!join) return join.error();
    auto lines = token_lines(f.tokens);
    if (!lines) return lines.error();
    unsigned long vocab = std::stoul(*meta(*enc, "vocab_size"));
    if (lines->size() != vocab + 1) {
        return refuse(f.tokens, std::to_string(lines->size()) + " tokens for vocab_size " + std::to_string(vocab));
    }
    std::istringstream last(lines->back());
    std::string symbol;
    last >> symbol;
    if (symbol != "<blk>") return refuse(f.tokens, "<blk> is not the last token");
    return Recogniser{};
}

Result<Recogniser> whisper(const ModelFiles& f) {
    auto enc = header_with(f.encoder, 1, {2});
    if (!enc) return enc.error();
    std::string why;
    if (!counts(*enc, {"n_mels", "n_text_layer", "n_text_ctx", "n_text_state", "n_vocab", "sot", "eot", "blank_id",
                       "translate", "transcribe", "is_multilingual", "no_timestamps", "no_speech"},
                why)) {
        return refuse(f.encoder, why);
    }
    const std::string* seq = meta(*enc, "sot_sequence");
    if (!seq) return refuse(f.encoder, "metadata \"sot_sequence\" missing");
    auto seq_items = split_commas(*seq);
    if (seq_items.empty() || !std::all_of(seq_items.begin(), seq_items.end(), is_count)) {
        return refuse(f.encoder, "metadata \"sot_sequence\" malformed");
    }
    Recogniser out;
    out.multilingual = *meta(*enc, "is_multilingual") != "0";
    if (out.multilingual) {
        const std::string* tokens = meta(*enc, "all_language_tokens");
        const std::string* codes = meta(*enc, "all_language_codes");
        if (!tokens || !codes) return refuse(f.encoder, "language metadata missing");
        auto t = split_commas(*tokens);
        out.languages = split_commas(*codes);
        if (t.empty() || t.size() != out.languages.size() || !std::all_of(t.begin(), t.end(), is_count)) {
            return refuse(f.encoder, "language metadata malformed");
        }
    }
    auto dec = header_with(f.decoder, 6, {3, 4});
    if (!dec) return dec.error();
    auto lines = token_lines(f.tokens);
    if (!lines) return lines.error();
    return out;
}

}  // namespace

Result<OnnxHeader> read_header(const stdfs::path& path) {
    std::error_code ec;
    uint64_t size = stdfs::file_size(path, ec);
    if (ec) return err("cannot read the size: " + ec.message());
    std::ifstream in(path, std::ios::binary);
    if (!in) return err("cannot open");
    OnnxHeader h;
    bool graph = false;
    Walk w(in, 0, size);
    while (!w.done()) {
        auto f = w.next();
        if (!f) return f.error();
        if (f->number == 7) {
            if (f->wire != 2) return err("wrong wire type for the graph");
            auto s = read_graph(w.sub(*f), h);
            if (!s) return s.error();
            graph = true;
        } else if (f->number == 14) {
            if (f->wire != 2) return err("wrong wire type for metadata");
            auto s = read_entry(w.sub(*f), h);
            if (!s) return s.error();
        }
    }
    if (!graph) return err("no graph");
    return h;
}

bool is_plain_file(const stdfs::path& path) {
    std::error_code ec;
    return stdfs::symlink_status(path, ec).type() == stdfs::file_type::regular;
}

bool is_count(const std::string& s) {
    if (s.empty() || s.size() > 9) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<Recogniser> recogniser(const ModelFiles& files) {
    std::vector<const stdfs::path*> all = {&files.encoder, &files.decoder, &files.tokens};
    if (!files.whisper) {
        if (!files.joiner) return err(kFilesMissing);
        all.push_back(&*files.joiner);
    }
    for (const auto* p : all) {
        if (!is_plain_file(*p)) return err(kFilesMissing);
    }
    return files.whisper ? whisper(files) : transducer(files);
}

Status silero(const stdfs::path& path) {
    if (!is_plain_file(path)) return err("not a regular file");
    auto h = read_header(path);
    if (!h) return h.error();
    using V = std::vector<std::string>;
    if (h->inputs == V{"input", "state", "sr"} && h->outputs.size() == 2) return {};
    if (h->inputs == V{"input", "sr", "h", "c"} && h->outputs.size() == 3) return {};
    return err("unexpected inputs or outputs");
}

Status speaker(const stdfs::path& path) {
    auto h = read_header(path);
    if (!h) return h.error();
    if (h->inputs.size() != 1 || h->outputs.size() != 1) return err("unexpected inputs or outputs");
    const std::string* fw = meta(*h, "framework");
    if (!fw || (*fw != "wespeaker" && *fw != "3d-speaker")) return err("unknown framework");
    std::string why;
    if (!counts(*h, {"output_dim", "sample_rate", "normalize_samples"}, why)) return err(why);
    if (*meta(*h, "sample_rate") != "16000") return err("sample rate is not 16000");
    const std::string* lang = meta(*h, "language");
    if (!lang || lang->empty()) return err("metadata \"language\" missing");
    return {};
}

}  // namespace mondrel::local::check
