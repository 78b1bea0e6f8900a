#include "notes/live/voices.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/thread.hpp"
#include "notes/engine.hpp"
#include "voices/db.hpp"
#include "voices/spans.hpp"

namespace mondrel::notes::live_voices {

namespace {

namespace model = voices::model;
using voices::Span;

std::string one_decimal(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// A spool file open for reading; closed on every way out.
struct ReadFd {
    int fd = -1;
    explicit ReadFd(const std::filesystem::path& p) : fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadFd() {
        if (fd >= 0) ::close(fd);
    }
    ReadFd(const ReadFd&) = delete;
    ReadFd& operator=(const ReadFd&) = delete;
};

// How many samples of a piece of `len` samples the model runs, `used` samples having been fed
// before it (the rule of model::embed_with): whole runs of at most kMaxPiece while the cap isn't
// reached and at least kMinPiece remains.
uint64_t samples_run(uint64_t len, uint64_t used) {
    if (len < model::kMinPiece) return 0;
    uint64_t taken = 0;
    while (used + taken < model::kMaxFed) {
        const uint64_t run = std::min(len - taken, model::kMaxPiece);
        taken += run;
        if (len - taken < model::kMinPiece) break;
    }
    return taken;
}

Result<Embedder> load_shared() {
    auto loaded = model::load();
    if (!loaded) return loaded.error();
    model::ModelPtr held = std::move(loaded).value();
    return Embedder([held](std::span<const float> samples, std::span<const Span> spans) {
        return model::embed(*held, samples, spans);
    });
}

}  // namespace

Stretches stretches_of(const std::vector<live::LiveLine>& lines) {
    Stretches out;
    for (const live::LiveLine& line : lines) {
        if (line.speaker == "me") continue;
        out[line.speaker].push_back(Span{line.start_ms * 16, line.end_ms * 16});
    }
    return out;
}

uint64_t speech_ms(const std::vector<Span>& stretches) {
    uint64_t ms = 0;
    for (const Span& s : stretches) ms += s.end > s.start ? (s.end - s.start) / 16 : 0;
    return ms;
}

std::vector<std::string> candidates(const live::LiveFields& f, const Stretches& stretches, const Tries& tries) {
    std::vector<std::string> out;
    for (const auto& [key, spans] : stretches) {
        if (f.names.count(key) || f.voiced.count(key)) continue;
        uint64_t needed = kFirstCheckMs;
        auto t = tries.find(key);
        if (t != tries.end() && t->second.tries > 0) {
            if (t->second.tries > kMaxTries) continue;
            needed = std::max(kFirstCheckMs, t->second.last_ms + kMoreSpeechMs);
        }
        if (speech_ms(spans) >= needed) out.push_back(key);
    }
    return out;
}

std::vector<Accepted> agreeing_matches(const std::vector<std::string>& checked,
                                       const std::vector<voices::VoiceMatch>& matches, Tries& tries) {
    std::vector<Accepted> out;
    for (const std::string& key : checked) {
        VoiceTry& t = tries[key];
        auto m = std::find_if(matches.begin(), matches.end(), [&](const voices::VoiceMatch& v) { return v.key == key; });
        if (m == matches.end()) {
            t.last_name.reset();
        } else if (t.last_name == m->name) {
            if (t.agree >= 1) out.push_back(Accepted{key, m->name, m->suggested});
            t.agree += 1;
        } else {
            t.last_name = m->name;
            t.agree = 1;
        }
    }
    return out;
}

Result<PieceAudio> read_pieces(const std::filesystem::path& spool, const std::vector<Span>& pieces) {
    ReadFd f(spool);
    if (f.fd < 0) return fs::os_error(errno);
    PieceAudio out;
    std::string bytes;
    uint64_t used = 0;
    for (const Span& p : pieces) {
        if (used >= model::kMaxFed) break;
        const uint64_t want = samples_run(p.end > p.start ? p.end - p.start : 0, used);
        if (want == 0) continue;
        bytes.resize(want * 2);
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::pread(f.fd, bytes.data() + got, bytes.size() - got, off_t(p.start * 2 + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fs::os_error(errno);
            if (n == 0) break;  // the file's end for now: the piece is shorter
            got += size_t(n);
        }
        out.bytes_read += got;
        const uint64_t len = got / 2;
        // A piece cut short by the file's end is run as the model would run the shorter one.
        const uint64_t run = samples_run(len, used);
        if (run == 0) continue;
        const uint64_t at = out.samples.size();
        out.samples.resize(at + run);
        for (uint64_t i = 0; i < run; ++i) {
            const auto lo = uint16_t(uint8_t(bytes[2 * i]));
            const auto hi = uint16_t(uint8_t(bytes[2 * i + 1]));
            out.samples[at + i] = float(int16_t(uint16_t(lo | (hi << 8)))) * (1.0f / 32768.0f);
        }
        out.pieces.push_back(Span{at, at + run});
        used += run;
    }
    return out;
}

void run(Setup setup, std::stop_token stop) {
    Clock& clock = setup.clock ? *setup.clock : real_clock();
    const auto started = clock.now();
    const auto wait = setup.wait ? setup.wait : [&clock](std::chrono::milliseconds d, std::stop_token st) {
        return wait_unless_stopped(clock, d, st);
    };
    auto loaded = setup.load ? setup.load() : load_shared();
    if (!loaded) {
        log::warn(kTarget, "live voices: " + loaded.error().message);
        return;
    }
    const Embedder embed = std::move(loaded).value();
    const Matcher match = setup.match ? setup.match
                                      : Matcher([](const std::vector<voices::SpeakerPrint>& speakers,
                                                   const std::vector<std::string>& taken) {
                                            return voices::matching::match_speakers(speakers, taken, false);
                                        });
    Tries tries;
    for (;;) {
        if (clock.now() - started >= kLifetime) return;
        if (wait(kPass, stop)) return;

        Stretches stretches;
        std::vector<std::string> keys;
        std::vector<std::string> taken;
        uint64_t moment_ms = 0;
        {
            std::shared_ptr<live::LiveState> state = setup.live.lock();
            if (!state) return;
            auto g = state->live.lock();
            if (!g) return;
            const live::LiveFields& f = **g;
            for (const auto& line : f.lines) moment_ms = std::max(moment_ms, line.end_ms);
            stretches = stretches_of(f.lines);
            keys = candidates(f, stretches, tries);
            if (keys.empty()) continue;
            for (const auto* names : {&f.names, &f.voiced, &f.suggest})
                for (const auto& [k, name] : *names) taken.push_back(name);
            taken.push_back(setup.own);
        }

        // Without the live lock: the spool file, the prints and voices.db.
        std::vector<voices::SpeakerPrint> prints;
        for (const std::string& key : keys) {
            std::vector<Span> others;
            for (const auto& [k, spans] : stretches)
                if (k != key) others.insert(others.end(), spans.begin(), spans.end());
            const std::vector<Span>& own = stretches[key];
            const std::vector<Span> pieces = voices::subtract_spans(own, others);
            VoiceTry& t = tries[key];
            t.tries += 1;
            t.last_ms = speech_ms(own);
            if (pieces.empty()) continue;
            auto audio = read_pieces(setup.them_pcm, pieces);
            if (!audio || audio->bytes_read < kMinBytes) continue;
            auto e = embed(audio->samples, audio->pieces);
            if (!e || !*e || !((*e)->seconds >= kMinSeconds)) continue;
            prints.push_back(voices::SpeakerPrint{key, std::move((*e)->print)});
        }
        if (prints.empty()) continue;
        auto matches = match(prints, taken);
        if (!matches) continue;
        std::vector<std::string> checked;
        for (const auto& p : prints) checked.push_back(p.key);
        const std::vector<Accepted> accepted = agreeing_matches(checked, *matches, tries);
        if (accepted.empty()) continue;

        live::LiveUpdate update;
        {
            std::shared_ptr<live::LiveState> state = setup.live.lock();
            if (!state) return;
            auto g = state->live.lock();
            if (!g) return;
            live::LiveFields& f = **g;
            for (const Accepted& a : accepted) {
                // A name the user gave in the meantime wins; a suggestion stays the first one.
                if (f.names.count(a.key) || f.voiced.count(a.key) || (a.suggested && f.suggest.count(a.key))) continue;
                log::info(kTarget, "live voices: " + a.key + (a.suggested ? " suggested" : " named") + " at " +
                                       one_decimal(double(moment_ms) / 1000) + " s, first heard at " +
                                       one_decimal(double(stretches[a.key].front().start) / 16000) + " s");
                if (a.suggested) {
                    f.suggest[a.key] = a.name;
                } else {
                    f.suggest.erase(a.key);
                    f.voiced[a.key] = a.name;
                }
            }
            update.names = f.effective_names();
            update.suggest = f.suggest;
        }
        log::info(kTarget, "live voices: names updated");
        if (setup.ui) setup.ui->live_update(update);
    }
}

void start(NotesEngine& engine, const std::filesystem::path& them_pcm, const std::string& own,
           std::weak_ptr<live::LiveState> live) {
    const settings::Settings s = engine.settings();
    if (!s.voices.enabled || !voices::model_present()) return;
    auto people = voices::people_status();
    if (!people || people->empty()) return;
    Setup setup;
    setup.them_pcm = them_pcm;
    setup.own = own;
    setup.live = std::move(live);
    setup.ui = engine.services.ui;
    engine.spawn_stoppable("qvr-live-voices", [setup = std::move(setup)](std::stop_token stop) mutable {
        run(std::move(setup), stop);
    });
}

}  // namespace mondrel::notes::live_voices
