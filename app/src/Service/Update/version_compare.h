#pragma once
#include <QString>

// Compares version texts part by part, each dot-separated part as a number ("1.10" > "1.9",
// "1.2" == "1.2.0"). A part's leading digits count; a part without digits counts as 0.
// Negative, zero or positive like strcmp.
int compareVersions(const QString &a, const QString &b);
