#pragma once
// What every executable of the program does first: who it is, and its settings.

// Name, organisation and version, which also place the standard folders and the INI file.
void setProgramIdentity();

// Loads and checks the settings and makes them the run's. On a problem prints one line,
// "<program>: <problem> (config file <path>)", to standard error and returns false.
bool loadProgramSettings(const char *program);
