#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "Numbers.h"

// A numeric option read with ParseDecimal; CLI11 reports a bad one as a usage error
// naming the option.
template <typename T>
CLI::Option* AddNumberOption(CLI::App& command, const std::string& name, T& field,
                             const std::string& help) {
    return command
        .add_option_function<std::string>(
            name,
            [&field, name](const std::string& text) {
                try {
                    field = ParseDecimalOrThrow<T>(text, name);
                } catch (const UsageError& error) {
                    throw CLI::ValidationError(error.what());
                }
            },
            help)
        ->type_name("N");
}
