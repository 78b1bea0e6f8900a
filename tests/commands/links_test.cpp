#include "commands/links.hpp"

#include <gtest/gtest.h>

#include "appconfig/app_context.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using commands::allowed_link;

TEST(Links, TheProviderKeyPagesAreTheSevenOfTheCatalogues) {
    const auto pages = commands::provider_key_pages();
    EXPECT_EQ(pages.size(), 7u);
    for (const auto& p : pages) EXPECT_EQ(p.rfind("https://", 0), 0u) << p;
}

TEST(Links, AllowList) {
    const std::string base = "https://site.test/";
    const auto keys = commands::provider_key_pages();
    const std::string key = keys.at(0);
    struct Case {
        std::string url;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"https://site.test/", false},
        {"https://site.test/docs/", true},
        {"https://site.test/changelog/", true},
        {"https://site.test/changelog/x", false},
        {"https://site.test/changelog", false},
        {"https://site.test/docs", false},
        {"https://site.test/docs/a-1/", true},
        {"https://site.test/docs/a-1", false},
        {"https://site.test/docs/A/", false},
        {"https://site.test/docs/a_b/", false},
        {"https://site.test/docs/a/b/", false},
        {"https://site.test/docs//", false},
        {"https://site.test/docs/a/#", false},
        {"https://site.test/docs/a-1/#top-2", true},
        {"https://site.test/docs/a/#x.y", false},
        {"https://site.test/docs/a/#X", false},
        {"https://site.test/docs/a/?x", false},
        {"https://site.test/docs/%61/", false},
        {"http://site.test/docs/", false},
        {"HTTPS://site.test/docs/", false},
        {" https://site.test/docs/", false},
        {"https://site.test/docs/ ", false},
        {"https://site.test/other/", false},
        {"https://site.test", false},
        {"", false},
        {key, true},
        {key + "?x", false},
        {key + "/", false},
        {key + "#a", false},
        {"HTTPS" + key.substr(5), false},
    };
    for (const auto& c : cases) EXPECT_EQ(allowed_link(c.url, base, keys), c.allowed) << c.url;
    for (const auto& k : keys) EXPECT_TRUE(allowed_link(k, base, keys)) << k;
}

TEST(Links, AKeyPageShorterThanALongWebsiteAddressIsStillAllowed) {
    const auto keys = commands::provider_key_pages();
    const std::string long_base = "https://a-very-long-host-name-for-the-website.test/with/a/deep/path/";
    for (const auto& k : keys) {
        ASSERT_LT(k.size(), long_base.size()) << k;
        EXPECT_TRUE(allowed_link(k, long_base, keys)) << k;
    }
}

// Every manual link the pages build (ui/src/lib/dictate/manual.js) passes the allow-list of
// the website the build configured.
TEST(Links, TheManualLinksOfThePagesAreAllowed) {
    const std::string base = lib::website_base();
    const std::string js = testkit::read_text(testkit::source_dir() / "ui" / "src" / "lib" / "dictate" / "manual.js");
    const size_t table = js.find("MANUAL_PAGES");
    ASSERT_NE(table, std::string::npos);
    int links = 0;
    for (size_t at = js.find(": ['", table); at != std::string::npos; at = js.find(": ['", at + 1)) {
        const size_t page_end = js.find('\'', at + 4);
        const std::string page = js.substr(at + 4, page_end - at - 4);
        const size_t rest = js.find_first_not_of(", ", page_end + 1);
        std::string url = base + "docs/" + page + "/";
        if (js.compare(rest, 1, "'") == 0) url.append("#").append(js.substr(rest + 1, js.find('\'', rest + 1) - rest - 1));
        EXPECT_TRUE(allowed_link(url, base, {})) << url;
        ++links;
    }
    EXPECT_GT(links, 20);
    EXPECT_TRUE(allowed_link(base + "docs/", base, {}));
}
