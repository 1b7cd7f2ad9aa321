#include "ConfigFile.h"

#include <stdio.h>
#include <string.h>

// Reads one line of at most ConfigLineSize - 1 characters; a longer line goes on in the next
// read. Returns false, leaving the value empty, when nothing could be read.
static bool ReadLine(FILE *file, char (&line)[ConfigLineSize])
{
    if (fgets(line, sizeof line, file))
        return true;
    line[0] = '\0';
    return false;
}

ConfigResult ReadConfigValues(ConfigValues *values)
{
    memset(values, 0, sizeof *values);
    FILE *file = fopen("Config.Ins", "r");
    if (!file)
        return ConfigNotOpenable;
    ReadLine(file, values->value[0]);
    ReadLine(file, values->value[1]);
    if (!ReadLine(file, values->value[2])) {
        fclose(file);
        return ConfigTooShort;
    }
    ReadLine(file, values->value[3]);
    if (!ReadLine(file, values->value[4]))
        values->value[3][0] = '\0';
    for (char *value : values->value)
        TrimConfigValue(value);
    fclose(file);
    return ConfigRead;
}

void TrimConfigValue(char *text)
{
    text[strcspn(text, "\r\n")] = '\0';
    const size_t leading = strspn(text, " ");
    memmove(text, text + leading, strlen(text + leading) + 1);
    size_t length = strlen(text);
    while (length > 0 && text[length - 1] == ' ')
        text[--length] = '\0';
}
