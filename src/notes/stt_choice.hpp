#pragma once
// Which speech engines can transcribe meeting notes, and the model each is asked for.
#include <functional>
#include <string>
#include <string_view>

namespace mondrel::notes {

bool known_stt_provider(std::string_view id);

// `find_local_model` tells whether the local catalogue has a model id; the built-in list of
// catalogue ids is used when it is empty.
std::string stt_model_or_default(std::string_view id, std::string_view model,
                                 const std::function<bool(std::string_view)>& find_local_model = {});

// The sentence a note transcription fails with for a provider outside the set.
std::string stt_not_for_notes(std::string_view provider_display_name);

}  // namespace mondrel::notes
