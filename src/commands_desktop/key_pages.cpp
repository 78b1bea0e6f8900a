#include <algorithm>

#include "commands/links.hpp"
#include "llm/providers.hpp"
#include "stt/provider.hpp"

namespace mondrel::commands {

std::vector<std::string> provider_key_pages() {
    std::vector<std::string> pages;
    auto add = [&pages](const std::string& url) {
        if (!url.empty() && std::find(pages.begin(), pages.end(), url) == pages.end()) pages.push_back(url);
    };
    for (const auto& p : stt::speech_providers()) add(p.key_url);
    for (const auto& p : llm::catalogue()) add(p.key_url);
    return pages;
}

}  // namespace mondrel::commands
