#include "local/diarize.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>

#include "core/lock.hpp"
#include "core/log.hpp"
#include "local/engine.hpp"
#include "local/model_check.hpp"
#include "local/sherpa.hpp"

namespace mondrel::local {

namespace {

constexpr const char* kTarget = "mondrel_lib::local";

PoisonMutex<ExtractorPtr>& voices() {
    static auto* v = new PoisonMutex<ExtractorPtr>("voices");
    return *v;
}
std::atomic<int> g_loads{0};

}  // namespace

Result<ExtractorPtr> speaker_extractor() {
    auto g = voices().lock();
    if (!g) return err(kPoisonedText);
    if (**g) return **g;
    if (!support_ready()) return err(kSpeakerNotDownloaded);
    stdfs::path path = support_dir() / kSpeakerModelName;
    if (!check::is_plain_file(path)) return err(kSpeakerMissing);
    if (auto ok = check::speaker(path); !ok) {
        log::warn(kTarget, "speaker model " + path.string() + ": " + ok.error().message);
        return err(kSpeakerLoadFailed);
    }
    if (!runtime_matches()) return err(kSpeakerLoadFailed);
    std::string p = path.string();
    SherpaOnnxSpeakerEmbeddingExtractorConfig c{};
    c.model = p.c_str();
    c.num_threads = static_cast<int32_t>(thread_count());
    c.debug = 0;
    c.provider = "cpu";
    const SherpaOnnxSpeakerEmbeddingExtractor* h = nullptr;
    try {
        ++g_loads;
        h = SherpaOnnxCreateSpeakerEmbeddingExtractor(&c);
    } catch (const std::exception& e) {
        log::warn(kTarget, std::string("speaker model did not load: ") + e.what());
        return err(kSpeakerLoadFailed);
    }
    if (!h) return err(kSpeakerLoadFailed);
    auto ex = std::make_shared<SpeakerExtractor>();
    ex->handle = h;
    ex->dimension = SherpaOnnxSpeakerEmbeddingExtractorDim(h);
    **g = ex;
    return ExtractorPtr(ex);
}

bool drop_speaker_extractor() {
    auto g = voices().lock();
    if (!g) return false;
    (**g).reset();
    return true;
}

int extractor_loads() { return g_loads.load(); }

namespace diarize {

namespace {

constexpr uint64_t kShortestSpan = 6400;
constexpr uint64_t kSingleWindow = 30000;
constexpr uint64_t kWindow = 24000;
constexpr uint64_t kHop = 12000;
constexpr uint64_t kTail = 6000;
constexpr double kWeight = 0.75;
constexpr double kJoin = 0.95;
constexpr double kStop = 0.5;
constexpr double kMinorWeight = 8.0;
constexpr double kMinorShare = 0.03;

template <class A, class B>
double cosine_of(std::span<const A> a, std::span<const B> b) {
    size_t n = std::min(a.size(), b.size());
    double dot = 0, na = 0, nb = 0;
    for (size_t i = 0; i < n; ++i) {
        double x = a[i], y = b[i];
        dot += x * y;
        na += x * x;
        nb += y * y;
    }
    if (n == 0 || na == 0 || nb == 0) return 0;
    return dot / (std::sqrt(na) * std::sqrt(nb));
}

// Clusters after the reading pass, with the similarity table over their sum vectors.
struct State {
    std::vector<std::vector<double>> sums;
    std::vector<double> weights;
    std::vector<size_t> assigned;  // window → cluster
    std::vector<size_t> parent;
    std::vector<bool> active;
    std::vector<float> table;  // upper triangle, a < b
    size_t n = 0;

    size_t at(size_t a, size_t b) const {
        if (a > b) std::swap(a, b);
        return a * n - a * (a + 1) / 2 + (b - a - 1);
    }
    float value(size_t a, size_t b) const { return table[at(a, b)]; }

    void merge(size_t a, size_t b) {
        double wa = weights[a], wb = weights[b];
        for (size_t m = 0; m < n; ++m) {
            if (!active[m] || m == a || m == b) continue;
            double v = (static_cast<double>(value(b, m)) * wb + static_cast<double>(value(a, m)) * wa) / (wa + wb);
            table[at(a, m)] = static_cast<float>(v);
        }
        auto& sa = sums[a];
        const auto& sb = sums[b];
        if (sa.size() < sb.size()) sa.resize(sb.size(), 0.0);
        for (size_t i = 0; i < sb.size(); ++i) sa[i] += sb[i];
        weights[a] += wb;
        active[b] = false;
        parent[b] = a;
    }
};

// Dot product of two float rows with eight running sums, so the compiler can keep them in
// vector registers (a single running sum would serialise every addition).
double dot8(const float* a, const float* b, size_t n) {
    float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        for (size_t j = 0; j < 8; ++j) acc[j] += a[k + j] * b[k + j];
    }
    double sum = 0;
    for (; k < n; ++k) sum += static_cast<double>(a[k]) * b[k];
    for (float x : acc) sum += x;
    return sum;
}

// The vector scaled to unit length, as floats; all zeros when its length is 0.
template <class T>
void unit_into(const std::vector<T>& v, float* out) {
    double sq = 0;
    for (T x : v) sq += static_cast<double>(x) * x;
    double inv = sq > 0 ? 1.0 / std::sqrt(sq) : 0.0;
    for (size_t k = 0; k < v.size(); ++k) out[k] = static_cast<float>(v[k] * inv);
}

State read_pass(const std::vector<Embedding>& embeddings) {
    State st;
    // With one common dimension the similarities come from unit-length float rows; mixed
    // lengths take the general cosine.
    size_t dim = embeddings.empty() ? 0 : embeddings[0].size();
    bool uniform = dim > 0;
    for (const auto& e : embeddings) uniform = uniform && e.size() == dim;
    std::vector<float> units;
    std::vector<float> ue(dim);
    auto similarity = [&](size_t c, const Embedding& e) -> double {
        if (uniform) return dot8(&units[c * dim], ue.data(), dim);
        return cosine_of(std::span<const double>(st.sums[c]), std::span<const float>(e));
    };
    for (size_t i = 0; i < embeddings.size(); ++i) {
        const Embedding& e = embeddings[i];
        if (uniform) unit_into(e, ue.data());
        double best = -std::numeric_limits<double>::infinity();
        size_t pick = SIZE_MAX;
        for (size_t c = 0; c < st.sums.size(); ++c) {
            double sim = similarity(c, e);
            if (sim >= best) {  // on equal similarity the later cluster wins
                best = sim;
                pick = c;
            }
        }
        if (pick != SIZE_MAX && best >= kJoin) {
            auto& sum = st.sums[pick];
            if (sum.size() < e.size()) sum.resize(e.size(), 0.0);
            for (size_t k = 0; k < e.size(); ++k) sum[k] += e[k];
            if (uniform) unit_into(sum, &units[pick * dim]);
            st.weights[pick] += kWeight;
            st.assigned.push_back(pick);
        } else {
            st.sums.emplace_back(e.begin(), e.end());
            st.weights.push_back(kWeight);
            if (uniform) units.insert(units.end(), ue.begin(), ue.end());
            st.assigned.push_back(st.sums.size() - 1);
        }
    }
    st.n = st.sums.size();
    st.parent.resize(st.n);
    for (size_t c = 0; c < st.n; ++c) st.parent[c] = c;
    st.active.assign(st.n, true);
    st.table.assign(st.n * (st.n > 0 ? st.n - 1 : 0) / 2, 0.0f);
    for (size_t a = 0; a < st.n; ++a) {
        for (size_t b = a + 1; b < st.n; ++b) {
            double sim = uniform ? dot8(&units[a * dim], &units[b * dim], dim)
                                 : cosine_of(std::span<const double>(st.sums[a]), std::span<const double>(st.sums[b]));
            st.table[st.at(a, b)] = static_cast<float>(sim);
        }
    }
    return st;
}

void merge_plain(State& st) {
    for (;;) {
        double best = -std::numeric_limits<double>::infinity();
        size_t pa = SIZE_MAX, pb = SIZE_MAX;
        for (size_t a = 0; a < st.n; ++a) {
            if (!st.active[a]) continue;
            for (size_t b = a + 1; b < st.n; ++b) {
                if (!st.active[b]) continue;
                double v = st.value(a, b);
                if (v > best) {
                    best = v;
                    pa = a;
                    pb = b;
                }
            }
        }
        if (pa == SIZE_MAX || best < kStop) return;
        st.merge(pa, pb);
    }
}

// The same merging with each row's best partner cached: (value, b) over active b > row.
void merge_fast(State& st) {
    const double none = -std::numeric_limits<double>::infinity();
    std::vector<double> best_v(st.n, none);
    std::vector<size_t> best_b(st.n, SIZE_MAX);
    auto recompute = [&](size_t a) {
        best_v[a] = none;
        best_b[a] = SIZE_MAX;
        for (size_t b = a + 1; b < st.n; ++b) {
            if (!st.active[b]) continue;
            double v = st.value(a, b);
            if (v > best_v[a]) {
                best_v[a] = v;
                best_b[a] = b;
            }
        }
    };
    for (size_t a = 0; a < st.n; ++a) recompute(a);
    for (;;) {
        double best = none;
        size_t pa = SIZE_MAX;
        for (size_t a = 0; a < st.n; ++a) {
            if (st.active[a] && best_b[a] != SIZE_MAX && best_v[a] > best) {
                best = best_v[a];
                pa = a;
            }
        }
        if (pa == SIZE_MAX || best < kStop) return;
        size_t pb = best_b[pa];
        st.merge(pa, pb);
        recompute(pa);
        for (size_t m = 0; m < st.n; ++m) {
            if (!st.active[m] || m == pa) continue;
            if (best_b[m] == pb || best_b[m] == pa) {
                recompute(m);
            } else if (m < pa) {
                double v = st.value(m, pa);
                if (v > best_v[m] || (v == best_v[m] && pa < best_b[m])) {
                    best_v[m] = v;
                    best_b[m] = pa;
                }
            }
        }
    }
}

std::vector<SpeakerTurn> finish(State& st, const std::vector<Span>& spans, const std::vector<SpeechWindow>& windows) {
    // Minor clusters join their most similar major one.
    double total = 0;
    for (size_t c = 0; c < st.n; ++c) {
        if (st.active[c]) total += st.weights[c];
    }
    double t = kMinorShare * total;
    std::vector<size_t> majors;
    for (size_t c = 0; c < st.n; ++c) {
        if (st.active[c] && !(st.weights[c] < kMinorWeight && st.weights[c] < t)) majors.push_back(c);
    }
    std::vector<size_t> mapping(st.n);
    for (size_t c = 0; c < st.n; ++c) {
        mapping[c] = c;
        if (!st.active[c] || majors.empty() || std::find(majors.begin(), majors.end(), c) != majors.end()) continue;
        double best = -std::numeric_limits<double>::infinity();
        for (size_t m : majors) {
            double sim = cosine_of(std::span<const double>(st.sums[c]), std::span<const double>(st.sums[m]));
            if (sim >= best) {  // on equal similarity the later major wins
                best = sim;
                mapping[c] = m;
            }
        }
    }

    // Speaker numbers in order of first appearance.
    size_t count = std::min(windows.size(), st.assigned.size());
    std::vector<uint32_t> numbers(count);
    std::map<size_t, uint32_t> number_of;
    for (size_t w = 0; w < count; ++w) {
        size_t c = st.assigned[w];
        while (st.parent[c] != c) c = st.parent[c];
        c = mapping[c];
        auto [it, fresh] = number_of.emplace(c, static_cast<uint32_t>(number_of.size()));
        numbers[w] = it->second;
    }

    // One pass of smoothing inside a span: x y x becomes x x x.
    for (size_t j = 0; j + 2 < count; ++j) {
        if (windows[j].span == windows[j + 1].span && windows[j + 1].span == windows[j + 2].span &&
            numbers[j] == numbers[j + 2] && numbers[j] != numbers[j + 1]) {
            numbers[j + 1] = numbers[j];
        }
    }

    std::vector<SpeakerTurn> turns;
    auto add = [&](uint64_t start, uint64_t end, uint32_t speaker) {
        if (start >= end) return;
        if (!turns.empty() && turns.back().speaker == speaker && turns.back().end == start) {
            turns.back().end = end;
        } else {
            turns.push_back({start, end, speaker});
        }
    };
    std::map<uint64_t, std::vector<size_t>> by_span;
    for (size_t w = 0; w < count; ++w) by_span[windows[w].span].push_back(w);
    for (size_t k = 0; k < spans.size(); ++k) {
        auto [s, e] = spans[k];
        auto it = by_span.find(k);
        if (it != by_span.end()) {
            const auto& ws = it->second;
            for (size_t i = 0; i < ws.size(); ++i) {
                const SpeechWindow& w = windows[ws[i]];
                uint64_t start = i == 0 ? s : (w.start + windows[ws[i - 1]].end) / 2;
                uint64_t end = i + 1 == ws.size() ? e : (windows[ws[i + 1]].start + w.end) / 2;
                add(start, end, numbers[ws[i]]);
            }
            continue;
        }
        uint32_t speaker = 0;
        if (count > 0 && s < e) {
            uint64_t target = ((s + e) / 2) * 2;
            uint64_t best = UINT64_MAX;
            for (size_t w = 0; w < count; ++w) {
                uint64_t mid = windows[w].start + windows[w].end;
                uint64_t d = mid > target ? mid - target : target - mid;
                if (d < best) {
                    best = d;
                    speaker = numbers[w];
                }
            }
        }
        add(s, e, speaker);
    }
    return turns;
}

}  // namespace

double cosine(std::span<const float> a, std::span<const float> b) { return cosine_of(a, b); }

std::optional<Embedding> embed(const SpeakerExtractor& extractor, int32_t dimension, std::span<const float> samples) {
    if (!extractor.handle || dimension <= 0) return std::nullopt;
    std::optional<Embedding> out;
    try {
        const SherpaOnnxOnlineStream* s = SherpaOnnxSpeakerEmbeddingExtractorCreateStream(extractor.handle);
        if (!s) return std::nullopt;
        auto n = static_cast<int32_t>(std::min<size_t>(samples.size(), std::numeric_limits<int32_t>::max()));
        SherpaOnnxOnlineStreamAcceptWaveform(s, 16000, samples.data(), n);
        SherpaOnnxOnlineStreamInputFinished(s);
        if (SherpaOnnxSpeakerEmbeddingExtractorIsReady(extractor.handle, s)) {
            const float* v = SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding(extractor.handle, s);
            if (v) {
                out.emplace(v, v + dimension);
                SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding(v);
            }
        }
        SherpaOnnxDestroyOnlineStream(s);
    } catch (const std::exception& e) {
        log::warn(kTarget, std::string("speaker embedding failed: ") + e.what());
        return std::nullopt;
    }
    if (!out) return std::nullopt;
    double sq = 0;
    for (float x : *out) sq += static_cast<double>(x) * x;
    if (sq > 0) {
        double norm = std::sqrt(sq);
        for (float& x : *out) x = static_cast<float>(x / norm);
    }
    return out;
}

std::vector<SpeechWindow> cut_windows(const std::vector<Span>& spans) {
    std::vector<SpeechWindow> out;
    for (size_t k = 0; k < spans.size(); ++k) {
        auto [s, e] = spans[k];
        uint64_t len = e > s ? e - s : 0;
        if (len < kShortestSpan) continue;
        if (len <= kSingleWindow) {
            out.push_back({k, s, e});
            continue;
        }
        uint64_t last_end = s;
        for (uint64_t w = s; w + kWindow <= e; w += kHop) {
            out.push_back({k, w, w + kWindow});
            last_end = w + kWindow;
        }
        if (e - last_end > kTail) out.push_back({k, e - kWindow, e});
    }
    return out;
}

Windows embed_windows_with(std::span<const float> samples, const std::vector<Span>& spans,
                           const std::function<std::optional<Embedding>(std::span<const float>)>& embed_one,
                           const std::function<void(float)>& progress) {
    Windows out;
    auto cut = cut_windows(spans);
    const uint64_t total = samples.size();
    for (size_t j = 0; j < cut.size(); ++j) {
        if (j % 50 == 0 && progress) progress(static_cast<float>(j) / static_cast<float>(cut.size()));
        uint64_t start = cut[j].start, end = std::min(cut[j].end, total);
        if (start >= end) continue;
        auto e = embed_one(samples.subspan(start, end - start));
        if (!e) continue;
        out.windows.push_back(cut[j]);
        out.embeddings.push_back(std::move(*e));
    }
    if (progress) progress(1.0f);
    return out;
}

Windows embed_windows(std::span<const float> samples, const std::vector<Span>& spans, const SpeakerExtractor& extractor,
                      int32_t dimension, const std::function<void(float)>& progress) {
    return embed_windows_with(
        samples, spans, [&](std::span<const float> s) { return embed(extractor, dimension, s); }, progress);
}

std::vector<SpeakerTurn> cluster(const std::vector<Span>& spans, const std::vector<SpeechWindow>& windows,
                                 const std::vector<Embedding>& embeddings) {
    State st = read_pass(embeddings);
    merge_fast(st);
    return finish(st, spans, windows);
}

std::vector<SpeakerTurn> cluster_plain(const std::vector<Span>& spans, const std::vector<SpeechWindow>& windows,
                                       const std::vector<Embedding>& embeddings) {
    State st = read_pass(embeddings);
    merge_plain(st);
    return finish(st, spans, windows);
}

}  // namespace diarize

}  // namespace mondrel::local
