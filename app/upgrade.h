// upgrade.h - completing a system upgrade found on the card, and the
// one-line version file kept in the card's "update" folder.
#pragma once

#include <stddef.h>

struct EnvData;

// Completes an upgrade when "/mnt/mmc/update/boot.scr" exists (halts the
// unit and normally does not come back); otherwise writes the version
// file. 0.
int CheckSystemUpgrade(EnvData* env);
// Keeps "/mnt/mmc/update/version.txt" current. 0.
int WriteVersionToSd(EnvData* env);

// The version line of this unit ("QV730 <system> <micom> <supply> \r\n").
int FormatVersionLine(char* buf, size_t size, int supply24);

// What a stored version line says. Tokens are empty when absent; supply is
// 12, 24 or 0 (none).
struct VersionInfo {
    char system[257];
    char micom[257];
    int supply;
};
// Parses the first line of a version file (at most 255 characters of it).
void ParseVersionLine(const char* line, VersionInfo* info);
// 1 when the stored line is current for this unit: each stored token is a
// leading part of the unit's version text and the stored supply does not
// contradict the present one.
int VersionIsCurrent(const VersionInfo* info, const char* systemVer, const char* micomVer, int supply24);
