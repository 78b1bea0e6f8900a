// Writes the SRT and WebVTT exports of one invented note into the folder given as the only
// argument (transcript.srt, transcript.vtt), for the subtitle parsers' tests beside this file.
#include <cstdio>
#include <filesystem>

#include "core/fs.hpp"
#include "notes/export/export.hpp"

using namespace mondrel::notes;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_subtitles FOLDER\n");
        return 2;
    }
    Note n;
    n.speakers = {{"s1", 1, "Anna", true, "", false}, {"s2", 2, "Bo>rk & Co", false, "", false}};
    n.segments = {{65'432, 67'000, "s1", "  Hello  ", std::nullopt},
                  {68'000, 68'200, "s2", "a < b & c --> d", std::nullopt},
                  {70'000, 73'000, "s1", "first line\nsecond line\r\n\r\nafter a blank", std::nullopt},
                  {3'725'000, 3'728'000, "s2", "<b>not a tag</b> &amp; plain", std::nullopt}};
    const std::filesystem::path dir = argv[1];
    for (auto [form, name] : {std::pair{exports::SubtitleForm::Srt, "transcript.srt"},
                              std::pair{exports::SubtitleForm::WebVtt, "transcript.vtt"}}) {
        if (auto st = mondrel::fs::write_file(dir / name, exports::subtitles(n, form)); !st) {
            std::fprintf(stderr, "%s\n", st.error().message.c_str());
            return 1;
        }
    }
    return 0;
}
