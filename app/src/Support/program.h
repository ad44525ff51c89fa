#pragma once
// What every executable of the program does first: who it is, and its settings.

// Name, organisation and version, which also place the standard folders and the INI file.
void setProgramIdentity();

#include <QString>
#include <functional>

// What stopped the settings from loading: the line naming the setting and the fault, and
// where the faulty value came from (empty when the setting is missing everywhere).
struct SettingsProblem {
    QString line;
    QString source;
};

// Loads and checks the settings and makes them the run's. On a problem prints one line,
// "<program>: <problem> (config file <paths>)" or "(from <where>)", to standard error and
// returns false; `explain` then tells a person too.
bool loadProgramSettings(const char *program);
bool loadProgramSettings(const char *program, const std::function<void(const SettingsProblem &)> &explain);
