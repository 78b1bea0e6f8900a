// The top level of the settings record: its table, the default record, writing and reading.
#include "settings/codec.hpp"

namespace mondrel::settings {

Settings Settings::defaults() {
    Settings s;
    s.schema = kSchema;
    s.dictation = Dictation::defaults();
    s.speech = Speech::defaults();
    s.privacy.first_ping_pending = false;
    return s;
}

const Record<Settings>& Settings::record() {
    // A missing top-level key takes its section from the default record.
    static const Record<Settings> r{
        "Settings",
        {
            field("schema", &Settings::schema),
            field("profile", &Settings::profile),
            field("dictation", &Settings::dictation),
            field("audio", &Settings::audio),
            field("speech", &Settings::speech),
            field("recordings", &Settings::recordings),
            field("llm", &Settings::llm),
            field("enhance", &Settings::enhance),
            field("notes", &Settings::notes),
            field("integrations", &Settings::integrations),
            field("dictionary", &Settings::dictionary),
            field("general", &Settings::general),
            field("updates", &Settings::updates),
            field("onboarding", &Settings::onboarding),
            field("usage", &Settings::usage),
            field("voices", &Settings::voices),
            field("search", &Settings::search),
            field("connectors", &Settings::connectors),
            field("privacy", &Settings::privacy),
        },
        &Settings::defaults,
        /*all_required=*/false,
        /*array_form=*/false,  // settings.json holds one object
    };
    return r;
}

std::string Settings::to_json(int indent) const {
    Writer w(indent);
    write_record(record(), w, *this);
    return w.take();
}

Result<Settings> Settings::from_value(const Json& v) { return read_record(record(), v); }

}  // namespace mondrel::settings
