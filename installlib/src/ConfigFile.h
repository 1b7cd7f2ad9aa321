// "Config.Ins": five positional settings in the library's folder.
#pragma once

enum { ConfigValueCount = 5, ConfigLineSize = 1024 };

struct ConfigValues {
    char value[ConfigValueCount][ConfigLineSize]; // values 1 to 5, trimmed
};

enum ConfigResult { ConfigRead, ConfigNotOpenable, ConfigTooShort };

// Reads the first five lines of "Config.Ins" from the current folder. Lines 4 and 5 are both
// empty unless a fifth line exists.
ConfigResult ReadConfigValues(ConfigValues *values);

// Cuts the text at its first line end and removes leading and trailing blanks (character 32
// only; tabs stay).
void TrimConfigValue(char *text);
