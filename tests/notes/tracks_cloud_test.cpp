// One meeting track sent to each cloud protocol, against a fake server on 127.0.0.1: the exact
// request, the reply turned into segments, and every way a request fails.
#include "notes/tracks/cloud.hpp"

#include <gtest/gtest.h>

#include "core/installed.hpp"
#include "keys/keys.hpp"
#include "net/fake_server.hpp"
#include "net/runtime.hpp"
#include "settings/settings.hpp"
#include "testkit/fakes/secret_store.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using namespace mondrel::notes::transcribe;
using namespace std::chrono_literals;
using stt::SttError;
using testnet::FakeServer;
using testnet::FormPart;
using testnet::Reply;

namespace {

// Bytes of an upload copy, with the bytes a careless body copy would lose.
const std::string kCopy("OggS\0\x02\r\n\xff\x00tail", 13);

struct Fixture {
    FakeServer srv;
    net::Runtime rt{"mondrel-net", 2};
    net::Client client;
    Fixture() { point_at(srv.url("")); }
    ~Fixture() { stt::set_endpoints(stt::Endpoints{}); }

    static void point_at(const std::string& host) {
        stt::Endpoints e;
        e.groq = e.openai = e.deepgram = e.elevenlabs = host;
        stt::set_endpoints(e);
    }

    TrackOutcome run(const TrackOptions& o, bool diarize = false, std::string mime = "audio/ogg") {
        auto r = rt.block_on(cloud_track(kCopy, std::move(mime), "audio.ogg", client, o, diarize));
        EXPECT_TRUE(r.ok());
        return std::move(r).value();
    }
    testnet::Recorded only_request() {
        auto reqs = srv.requests();
        EXPECT_EQ(reqs.size(), 1u);
        return reqs.empty() ? testnet::Recorded{} : reqs[0];
    }
};

TrackOptions options(std::string provider, std::string model = "m1") {
    TrackOptions o;
    o.provider = std::move(provider);
    o.model = std::move(model);
    o.key = "k";
    return o;
}

std::string describe(const std::vector<TrackSegment>& segs) {
    std::string out;
    for (const auto& s : segs) {
        out += "[" + std::to_string(s.start_ms) + "-" + std::to_string(s.end_ms) + " " +
               (s.speaker ? std::to_string(*s.speaker) : std::string("-")) + " \"" + s.text + "\"] ";
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> fields_of(const std::vector<FormPart>& parts) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& p : parts) out.emplace_back(p.name, p.name == "file" ? "<file>" : p.data);
    return out;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(DeepgramTrack, TheRequestIsExact) {
    std::vector<std::string> terms;
    std::string first100;
    for (int i = 0; i < 120; ++i) {
        terms.push_back(" t" + std::to_string(i) + " ");
        if (i % 7 == 0) terms.push_back("  ");
        if (i < 100) first100 += "&keyterm=t" + std::to_string(i);
    }
    const std::string base = "model=nova-3&smart_format=true&punctuate=true&utterances=true&mip_opt_out=true";
    struct Case {
        const char* label;
        std::optional<std::string> language;
        bool diarize;
        std::vector<std::string> terms;
        std::string query;
    };
    const Case cases[] = {
        {"plain", std::nullopt, false, {}, base + "&detect_language=true"},
        {"de", "de", false, {}, base + "&language=de"},
        {"diarized", std::nullopt, true, {}, base + "&diarize=true&detect_language=true"},
        {"120 terms", "en", true, terms, base + "&diarize=true&language=en" + first100},
        {"encoded term", std::nullopt, false, {"a b&c"}, base + "&detect_language=true&keyterm=a+b%26c"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.srv.push(Reply{200, {}, R"({"results":{"utterances":[]}})"});
        TrackOptions o = options("deepgram", "nova-3");
        o.language = c.language;
        o.terms = c.terms;
        auto r = f.run(o, c.diarize);
        ASSERT_TRUE(r.ok()) << c.label << ": " << r.error().log_form();
        EXPECT_TRUE(r->empty()) << c.label;
        auto req = f.only_request();
        EXPECT_EQ(req.method, "POST") << c.label;
        EXPECT_EQ(req.target, "/v1/listen?" + c.query) << c.label;
        EXPECT_EQ(req.header("Authorization"), "Token k") << c.label;
        EXPECT_EQ(req.header("Content-Type"), "audio/ogg") << c.label;
        EXPECT_EQ(req.body, kCopy) << c.label;
    }
}

TEST(DeepgramTrack, RepliesBecomeSegments) {
    using S = TrackSegment;
    const auto words = [](const std::string& list) {
        return R"({"results":{"utterances":[],"channels":[{"alternatives":[{"words":[)" + list + "]}]}]}}";
    };
    const auto word = [](const std::string& w, double start, double end, std::optional<int> speaker) {
        std::string s = R"({"word":"x","punctuated_word":")" + w + R"(","start":)" + std::to_string(start) +
                        R"(,"end":)" + std::to_string(end);
        if (speaker) s += R"(,"speaker":)" + std::to_string(*speaker);
        return s + "}";
    };
    struct Case {
        const char* label;
        std::string reply;
        std::vector<S> want;
    };
    const Case cases[] = {
        {"utterances in order",
         R"({"results":{"utterances":[{"transcript":" Hi there. ","start":0.5,"end":1.25,"speaker":1},)"
         R"({"transcript":"Yes.","start":0.1,"end":0.3,"speaker":0}],)"
         R"("channels":[{"alternatives":[{"words":[{"word":"ignored","start":0,"end":1}]}]}]}})",
         {S{"Hi there.", 1, 500, 1250}, S{"Yes.", 0, 100, 300}}},
        {"words 1000 ms apart join", words(word("Hello", 0.0, 0.4, 0) + "," + word("there.", 1.4, 1.8, 0)),
         {S{"Hello there.", 0, 0, 1800}}},
        {"words 1001 ms apart don't", words(word("Hello", 0.0, 0.4, 0) + "," + word("there.", 1.401, 1.8, 0)),
         {S{"Hello", 0, 0, 400}, S{"there.", 0, 1401, 1800}}},
        {"another speaker between",
         words(word("Hello", 0.0, 0.4, 0) + "," + word("Hm", 0.5, 0.6, 1) + "," + word("there.", 0.7, 0.9, 0)),
         {S{"Hello", 0, 0, 400}, S{"Hm", 1, 500, 600}, S{"there.", 0, 700, 900}}},
        {"no speaker never joins speaker 0",
         words(word("Hello", 0.0, 0.4, std::nullopt) + "," + word("there", 0.5, 0.6, 0) + "," +
               word("again", 0.7, 0.8, std::nullopt) + "," + word("and", 0.9, 1.0, std::nullopt)),
         {S{"Hello", std::nullopt, 0, 400}, S{"there", 0, 500, 600}, S{"again and", std::nullopt, 700, 1000}}},
        {"utterances all empty: nothing, words ignored",
         R"({"results":{"utterances":[{"transcript":"  ","start":0,"end":1},{"transcript":""},{"start":1}],)"
         R"("channels":[{"alternatives":[{"words":[{"word":"lost","start":0,"end":1}]}]}]}})",
         {}},
        {"a non-string punctuated_word skips its word",
         words(R"({"word":"gone","punctuated_word":5,"start":0,"end":0.1},{"word":"kept","start":0.2,"end":0.3})"),
         {S{"kept", std::nullopt, 200, 300}}},
        {"a word without text is skipped, a blank one leaves no space",
         words(R"({"start":0,"end":0.1},{"word":"a","start":0.2,"end":0.3},{"word":"  ","start":0.4,"end":0.5})"),
         {S{"a", std::nullopt, 200, 500}}},
        {"speaker numbers: only non-negative integers",
         R"({"results":{"utterances":[{"transcript":"a","speaker":-1},{"transcript":"b","speaker":1.0},)"
         R"({"transcript":"c","speaker":"2"},{"transcript":"d","speaker":4294967298},{"transcript":"e","speaker":7}]}})",
         {S{"a", std::nullopt, 0, 0}, S{"b", std::nullopt, 0, 0}, S{"c", std::nullopt, 0, 0}, S{"d", 2, 0, 0},
          S{"e", 7, 0, 0}}},
        {"times: missing, negative, wrong type, huge",
         R"({"results":{"utterances":[{"transcript":"a","start":-3,"end":"2"},{"transcript":"b","end":1e30},)"
         R"({"transcript":"c","start":2,"end":18446744073709551615}, 7, "x"]}})",
         {S{"a", std::nullopt, 0, 0}, S{"b", std::nullopt, 0, UINT64_MAX}, S{"c", std::nullopt, 2000, UINT64_MAX}}},
        {"ill-formed UTF-8 is made valid", "{\"results\":{\"utterances\":[{\"transcript\":\"Caf\xff!\"}]}}",
         {S{"Caf\xef\xbf\xbd!", std::nullopt, 0, 0}}},
        {"no results at all", R"([1,2])", {}},
        {"words not a list", R"({"results":{"channels":[{"alternatives":[{"words":{}}]}]}})", {}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.srv.push(Reply{200, {}, c.reply});
        auto r = f.run(options("deepgram"), true);
        ASSERT_TRUE(r.ok()) << c.label << ": " << r.error().log_form();
        EXPECT_EQ(*r, c.want) << c.label << ": " << describe(*r);
    }
}

TEST(ElevenLabsTrack, TheRequestIsExact) {
    struct Case {
        const char* label;
        std::optional<std::string> language;
        bool diarize;
        Fields fields;
    };
    const Fields common = {{"file", "<file>"}, {"model_id", "scribe_v1"}, {"tag_audio_events", "false"},
                           {"timestamps_granularity", "word"}};
    const auto with = [&](Fields more) {
        Fields all = common;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        {"plain", std::nullopt, false, with({{"diarize", "false"}})},
        {"diarized, fr", "fr", true, with({{"diarize", "true"}, {"language_code", "fr"}})},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.srv.push(Reply{200, {}, R"({"words":[]})"});
        TrackOptions o = options("elevenlabs", "scribe_v1");
        o.language = c.language;
        o.terms = {"never sent"};
        auto r = f.run(o, c.diarize);
        ASSERT_TRUE(r.ok()) << c.label << ": " << r.error().log_form();
        auto req = f.only_request();
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.target, "/v1/speech-to-text") << c.label;
        EXPECT_EQ(req.header("xi-api-key"), "k") << c.label;
        EXPECT_EQ(req.count("Authorization"), 0u) << c.label;
        auto parts = testnet::split_multipart(req);
        EXPECT_EQ(fields_of(parts), c.fields) << c.label;
        ASSERT_FALSE(parts.empty());
        EXPECT_EQ(parts[0].data, kCopy);
        EXPECT_EQ(parts[0].file_name, "audio.ogg");
        EXPECT_EQ(parts[0].content_type, "audio/ogg");
    }
}

TEST(ElevenLabsTrack, RepliesBecomeSegments) {
    using S = TrackSegment;
    struct Case {
        const char* label;
        std::string words;
        std::vector<S> want;
    };
    const Case cases[] = {
        {"words and spacing make one line",
         R"({"text":"Hello","type":"word","start":0.1,"end":0.5,"speaker_id":"speaker_3"},)"
         R"({"text":" ","type":"spacing","start":0.5,"end":0.6,"speaker_id":"speaker_3"},)"
         R"({"text":"world","type":"word","start":0.6,"end":0.9,"speaker_id":"speaker_3"})",
         {S{"Hello world", 3, 100, 900}}},
        {"speaker ids",
         R"({"text":"a","type":"word","start":0,"end":1,"speaker_id":"speaker_speaker_2"},)"
         R"({"text":"b","type":"word","start":1,"end":2,"speaker_id":"spk_1"},)"
         R"({"text":"c","type":"word","start":2,"end":3,"speaker_id":"+4"},)"
         R"({"text":"d","type":"word","start":3,"end":4,"speaker_id":"speaker_4294967296"},)"
         R"({"text":"e","type":"word","start":4,"end":5,"speaker_id":7},)"
         R"({"text":"f","type":"word","start":5,"end":6,"speaker_id":"speaker_"})",
         {S{"a", 2, 0, 1000}, S{"b", std::nullopt, 1000, 2000}, S{"c", 4, 2000, 3000}, S{"def", std::nullopt, 3000, 6000}}},
        {"audio events leave no trace",
         R"({"text":"[laughs]","type":"audio_event","start":0,"end":0.2},)"
         R"({"text":"Yes","type":"word","start":0.3,"end":0.5},)"
         R"({"text":"[door]","type":"audio_event","start":0.5,"end":0.6},{"text":" ","type":"spacing"},)"
         R"({"text":"no","start":0.7,"end":0.9})",
         {S{"Yes no", std::nullopt, 300, 900}}},
        {"a line of spaces disappears; spacing before any line is dropped",
         R"({"type":"spacing"},{"text":"  ","type":"word","start":0,"end":0.1,"speaker_id":"speaker_0"},)"
         R"({"text":"\t","type":"word","start":0.1,"end":0.2,"speaker_id":"speaker_0"},)"
         R"({"text":"late","type":"word","start":5,"end":6,"speaker_id":"speaker_0"},)"
         R"({"text":5,"type":"word","start":6,"end":6.5,"speaker_id":"speaker_0"})",
         {S{"late", 0, 5000, 6500}}},
        {"runs of white space become one blank",
         R"({"text":" so ","type":"word","start":0,"end":1},{"type":"spacing"},{"type":"spacing"},)"
         R"({"text":"on\n","type":"word","start":1,"end":2})",
         {S{"so on", std::nullopt, 0, 2000}}},
        {"a gap of more than a second starts a line",
         R"({"text":"one","start":0,"end":1},{"text":"two","start":2.001,"end":3})",
         {S{"one", std::nullopt, 0, 1000}, S{"two", std::nullopt, 2001, 3000}}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.srv.push(Reply{200, {}, R"({"words":[)" + c.words + "]}"});
        auto r = f.run(options("elevenlabs"), true);
        ASSERT_TRUE(r.ok()) << c.label << ": " << r.error().log_form();
        EXPECT_EQ(*r, c.want) << c.label << ": " << describe(*r);
    }
    Fixture f;
    f.srv.push(Reply{200, {}, R"({"words":"none"})"});
    auto r = f.run(options("elevenlabs"));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->empty());
}

TEST(OpenAiTrack, AddressAndHeadersByProvider) {
    struct Case {
        const char* label;
        std::string provider;
        std::string key;
        std::optional<std::string> custom_path;  // base URL path on the fake server
        std::optional<std::pair<std::string, std::string>> header;
        std::string target;
        std::vector<std::string> header_order;  // the auth headers, in the order sent
    };
    const Case cases[] = {
        {"openai", "openai", "k", std::nullopt, std::nullopt, "/v1/audio/transcriptions", {"Authorization"}},
        {"groq", "groq", "k", std::nullopt, std::nullopt, "/openai/v1/audio/transcriptions", {"Authorization"}},
        {"custom with header", "custom-lab", "k", "/lab/v1//", std::make_pair("X-Team", "blue"),
         "/lab/v1/audio/transcriptions", {"Authorization", "X-Team"}},
        {"custom without key", "custom-lab", "", "/lab/v1", std::nullopt, "/lab/v1/audio/transcriptions", {}},
        // The built-in ids win over a custom entry of the same name.
        {"openai with custom", "openai", "k", "/elsewhere", std::nullopt, "/v1/audio/transcriptions", {"Authorization"}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.srv.push(Reply{200, {}, R"({"text":"x"})"});
        TrackOptions o = options(c.provider);
        o.key = c.key;
        if (c.custom_path) o.custom = CustomEndpoint{f.srv.url(*c.custom_path), c.header};
        auto r = f.run(o);
        ASSERT_TRUE(r.ok()) << c.label << ": " << r.error().log_form();
        auto req = f.only_request();
        EXPECT_EQ(req.target, c.target) << c.label;
        std::vector<std::string> order;
        for (const auto& [name, value] : req.headers) {
            if (name == "Authorization") {
                EXPECT_EQ(value, "Bearer k") << c.label;
                order.push_back(name);
            } else if (name == "X-Team") {
                EXPECT_EQ(value, "blue") << c.label;
                order.push_back(name);
            }
        }
        EXPECT_EQ(order, c.header_order) << c.label;
    }
}

TEST(OpenAiTrack, AnUnknownEngineSendsNothing) {
    for (const char* id : {"custom-gone", "local:whisper-small", ""}) {
        Fixture f;
        auto r = f.run(options(id));
        ASSERT_FALSE(r.ok()) << id;
        EXPECT_EQ(r.error(), SttError::bad_response("unknown engine")) << id;
        EXPECT_TRUE(f.srv.requests().empty()) << id;
    }
}

TEST(OpenAiTrack, TheFormIsExact) {
    struct Case {
        const char* label;
        std::optional<std::string> language;
        std::vector<std::string> terms;
        Fields tail;
    };
    const Case cases[] = {
        {"plain", std::nullopt, {" ", ""}, {}},
        {"language and prompt", "de", {" Quorvik ", "", "Ansel Brandt"},
         {{"language", "de"}, {"prompt", "Quorvik, Ansel Brandt"}}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.srv.push(Reply{200, {}, R"({"text":"x"})"});
        TrackOptions o = options("groq", "whisper-large-v3");
        o.language = c.language;
        o.terms = c.terms;
        auto r = f.run(o, true);
        ASSERT_TRUE(r.ok()) << c.label << ": " << r.error().log_form();
        auto parts = testnet::split_multipart(f.only_request());
        Fields want = {{"file", "<file>"},
                       {"model", "whisper-large-v3"},
                       {"temperature", "0"},
                       {"response_format", "verbose_json"},
                       {"timestamp_granularities[]", "segment"}};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(fields_of(parts), want) << c.label;
        ASSERT_FALSE(parts.empty());
        EXPECT_EQ(parts[0].data, kCopy);
        EXPECT_EQ(parts[0].file_name, "audio.ogg");
        EXPECT_EQ(parts[0].content_type, "audio/ogg");
    }
}

TEST(OpenAiTrack, RepliesBecomeSegments) {
    using S = TrackSegment;
    const auto seg = [](const std::string& text, const std::string& extra) {
        return R"({"text":")" + text + R"(","start":1.5,"end":2.25)" + extra + "}";
    };
    struct Case {
        const char* label;
        std::string reply;
        std::vector<S> want;
    };
    const Case cases[] = {
        {"confidence -1.2 drops, -1.19 keeps",
         R"({"segments":[)" + seg("a", R"(,"avg_logprob":-1.2)") + "," + seg("b", R"(,"avg_logprob":-1.19)") + "]}",
         {S{"b", std::nullopt, 1500, 2250}}},
        {"no speech above 0.6 with confidence below -0.5 drops",
         R"({"segments":[)" + seg("a", R"(,"no_speech_prob":0.61,"avg_logprob":-0.51)") + "," +
             seg("b", R"(,"no_speech_prob":0.61,"avg_logprob":-0.5)") + "," +
             seg("c", R"(,"no_speech_prob":0.6,"avg_logprob":-1.0)") + "," +
             seg("d", R"(,"no_speech_prob":"0.9","avg_logprob":-0.9)") + "]}",
         {S{"b", std::nullopt, 1500, 2250}, S{"c", std::nullopt, 1500, 2250}, S{"d", std::nullopt, 1500, 2250}}},
        {"no confidence, or one that is no number, keeps",
         R"({"segments":[)" + seg(" a ", "") + "," + seg("b", R"(,"avg_logprob":"low")") + "]}",
         {S{"a", std::nullopt, 1500, 2250}, S{"b", std::nullopt, 1500, 2250}}},
        {"elements without text are skipped",
         R"({"segments":[3,{"text":7},{"text":"  "},{"text":"ok","start":-1}],"text":"whole"})",
         {S{"ok", std::nullopt, 0, 0}}},
        {"every segment dropped: nothing, not the whole text",
         R"({"segments":[)" + seg("a", R"(,"avg_logprob":-3)") + R"(],"text":"a","duration":2})", {}},
        {"no segments: the whole text", R"({"text":" Hello ","duration":3.2})", {S{"Hello", std::nullopt, 0, 3200}}},
        {"empty segments: the whole text", R"({"segments":[],"text":"Hi","duration":"3"})",
         {S{"Hi", std::nullopt, 0, 0}}},
        {"nothing usable", R"({"segments":{},"text":"   "})", {}},
        {"not an object", R"("Hello")", {}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.srv.push(Reply{200, {}, c.reply});
        auto r = f.run(options("openai"));
        ASSERT_TRUE(r.ok()) << c.label << ": " << r.error().log_form();
        EXPECT_EQ(*r, c.want) << c.label << ": " << describe(*r);
    }
}

TEST(CloudTrack, FailuresOfEveryProtocol) {
    struct Case {
        const char* label;
        Reply reply;
        SttError want;
    };
    const Case cases[] = {
        {"201", Reply{201, {}, R"({"text":"x"})"}, SttError::server(201)},
        {"500", Reply{500, {}, "oops"}, SttError::server(500)},
        {"401", Reply{401, {}, "{}"}, SttError::auth()},
        {"403", Reply{403, {}, "{}"}, SttError::auth()},
        {"429", Reply{429, {}, "{}"}, SttError::rate_limited()},
    };
    for (const char* provider : {"deepgram", "elevenlabs", "openai"}) {
        for (const auto& c : cases) {
            Fixture f;
            f.srv.push(c.reply);
            auto r = f.run(options(provider));
            ASSERT_FALSE(r.ok()) << provider << " " << c.label;
            EXPECT_EQ(r.error(), c.want) << provider << " " << c.label << ": " << r.error().log_form();
        }
        Fixture f;
        f.srv.push(Reply{200, {}, "<html>busy</html>"});
        auto r = f.run(options(provider));
        ASSERT_FALSE(r.ok()) << provider;
        EXPECT_EQ(r.error().kind, SttError::Kind::Network) << provider << ": " << r.error().log_form();
    }
}

TEST(CloudTrack, AReplyPastTheLimitTimesOut) {
    Fixture f;
    f.srv.push(Reply{200, {}, "{}", 0ms, true});
    TrackOptions o = options("deepgram");
    o.timeout = 300ms;
    auto r = f.run(o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), SttError::timeout()) << r.error().log_form();
}

TEST(CloudTrack, NoServerIsANetworkErrorWithoutTheAddress) {
    int closed_port = 0;
    {
        FakeServer gone;
        closed_port = gone.port();
    }
    const std::string host = "http://127.0.0.1:" + std::to_string(closed_port);
    for (const char* provider : {"deepgram", "elevenlabs", "groq"}) {
        Fixture f;
        Fixture::point_at(host);
        auto r = f.run(options(provider));
        ASSERT_FALSE(r.ok()) << provider;
        EXPECT_EQ(r.error().kind, SttError::Kind::Network) << provider << ": " << r.error().log_form();
        EXPECT_FALSE(r.error().message.empty()) << provider;
        EXPECT_EQ(r.error().message.find("/v1/"), std::string::npos) << r.error().message;
        EXPECT_EQ(r.error().message.find("http://"), std::string::npos) << r.error().message;
    }
}

TEST(CloudTrack, AnUntrustedCertificateIsANetworkError) {
    testnet::SelfSignedServer tls;
    Fixture f;
    Fixture::point_at(tls.url(""));
    auto r = f.run(options("deepgram"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SttError::Kind::Network) << r.error().log_form();
}

TEST(CloudTrack, ALineBreakInAHeaderOrMimeSendsNothing) {
    struct Case {
        const char* label;
        std::string provider;
        std::string key;
        std::string mime;
        std::optional<std::pair<std::string, std::string>> header;
    };
    const Case cases[] = {
        {"deepgram key", "deepgram", "k\r\nX-Evil: 1", "audio/ogg", std::nullopt},
        {"deepgram mime", "deepgram", "k", "audio/ogg\r\nX-Evil: 1", std::nullopt},
        {"elevenlabs mime", "elevenlabs", "k", "audio/ogg\n", std::nullopt},
        {"openai key", "openai", std::string("k\0", 2), "audio/ogg", std::nullopt},
        {"custom header value", "custom-lab", "k", "audio/ogg", std::make_pair("X-Team", "a\r\nb")},
        {"custom header name", "custom-lab", "k", "audio/ogg", std::make_pair("X:Team", "b")},
    };
    for (const auto& c : cases) {
        Fixture f;
        TrackOptions o = options(c.provider);
        o.key = c.key;
        if (c.provider == "custom-lab") o.custom = CustomEndpoint{f.srv.url("/v1"), c.header};
        auto r = f.run(o, false, c.mime);
        ASSERT_FALSE(r.ok()) << c.label;
        EXPECT_EQ(r.error().kind, SttError::Kind::BadResponse) << c.label << ": " << r.error().log_form();
        EXPECT_EQ(f.srv.connections(), 0) << c.label;
    }
}

TEST(CloudTrack, AFiftyMegabyteReplyIsRead) {
    Fixture f;
    std::string huge(50u << 20, 'a');
    f.srv.push(Reply{200, {}, R"({"text":")" + huge + R"(","duration":1})"});
    auto r = f.run(options("openai"));
    ASSERT_TRUE(r.ok()) << r.error().log_form();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].text.size(), huge.size());
    EXPECT_EQ((*r)[0].end_ms, 1000u);
}

TEST(TrackOptionsOfANote, FromTheSettingsAndTheKeyring) {
    platform::FakeSecretStore store;
    Installed<keys::KeyStore> key_store{&store};
    ASSERT_TRUE(keys::set("custom-lab#header", "blue"));
    ASSERT_TRUE(keys::set("custom-bare#header", "unused"));

    settings::Settings s;
    s.dictionary.vocabulary = {"Quorvik", " "};
    const auto custom = [](std::string id, std::string header) {
        settings::CustomProvider c;
        c.id = std::move(id);
        c.base_url = "http://127.0.0.1:9/lab/v1/";
        c.header = std::move(header);
        return c;
    };
    s.speech.custom = {custom("custom-lab", "  X-Team "), custom("custom-nokey", "X-Team"),
                       custom("custom-bare", " ")};
    using Header = std::optional<std::pair<std::string, std::string>>;
    struct Case {
        const char* label;
        std::string language;
        std::string provider;
        std::optional<std::string> want_language;
        std::optional<Header> want_custom;  // none: no custom entry
    };
    const Header blue = std::make_pair(std::string("X-Team"), std::string("blue"));
    const Case cases[] = {
        {"auto", "auto", "deepgram", std::nullopt, std::nullopt},
        {"empty", "", "openai", std::nullopt, std::nullopt},
        {"de", "de", "elevenlabs", "de", std::nullopt},
        {"custom with its header", "", "custom-lab", std::nullopt, blue},
        {"custom, nothing stored", "", "custom-nokey", std::nullopt, Header()},
        {"custom, blank header name", "", "custom-bare", std::nullopt, Header()},
        {"no such custom", "", "custom-gone", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        s.dictation.language = c.language;
        TrackOptions o = track_options(s, c.provider, "m2", "k2");
        EXPECT_EQ(o.provider, c.provider) << c.label;
        EXPECT_EQ(o.model, "m2") << c.label;
        EXPECT_EQ(o.key, "k2") << c.label;
        EXPECT_EQ(o.terms, s.dictionary.vocabulary) << c.label;
        EXPECT_EQ(o.language, c.want_language) << c.label;
        EXPECT_EQ(o.timeout, 600s) << c.label;
        ASSERT_EQ(o.custom.has_value(), c.want_custom.has_value()) << c.label;
        if (o.custom) {
            EXPECT_EQ(o.custom->base_url, "http://127.0.0.1:9/lab/v1/") << c.label;
            EXPECT_EQ(o.custom->header, *c.want_custom) << c.label;
        }
    }
}
