// Prints the command table's names and declared arguments as the JavaScript module the front
// end's client reads its argument keys from (ui/src/lib/commands.js), so both sides take
// them from the one table. Usage: mondrel_command_list <output file>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "commands/dispatcher.hpp"

using namespace mondrel::commands;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: mondrel_command_list <output file>\n";
        return 2;
    }
    std::string out =
        "// Written by the build from the back end's command table (src/commands/table.cpp and\n"
        "// src/commands/contract.hpp): do not edit. Each command with its declared arguments, in the\n"
        "// order of the struct's fields: [key, JSON type, required, most bytes of a text or 0]; null\n"
        "// where the arguments are not declared yet.\n"
        "export const COMMAND_LIST = {\n";
    for (const CommandInfo& c : all_commands()) {
        out += "  " + std::string(c.name) + ": ";
        if (!c.args.declared) {
            out += "null,\n";
            continue;
        }
        out += "[";
        bool first = true;
        for (const ArgSpec& a : c.args.fields) {
            out += first ? "" : ", ";
            first = false;
            out += "['" + std::string(a.key) + "', '" + type_name(a.type) + "', ";
            out += std::string(a.required ? "true" : "false") + ", " + std::to_string(a.max_bytes) + "]";
        }
        out += "],\n";
    }
    out += "};\n";
    std::ofstream f(argv[1], std::ios::binary | std::ios::trunc);
    f << out;
    f.close();
    if (!f) {
        std::cerr << "mondrel_command_list: couldn't write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
