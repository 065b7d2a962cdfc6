#pragma once
// The "Ports" section of the settings file: which device each name COM1..COM8
// stands for. The window and the command line read it the same way.

class CPrivateProfile;
class CSerialLink;

// Every COM<n> key present in section "Ports" replaces that name's device path.
void LoadPortMap(const CPrivateProfile& ini, CSerialLink& link);
