// The six-line settings file: reading its lines into control values and writing them back.
// Pure data-to-data rules; the window applies the values to its option controls.
#pragma once

#include <QByteArray>

namespace vt::settings {

// The values of the six lines as the option controls hold them.
struct Values {
    int startup = 0;       // Check1: 0, 1 or 2 (2 is the grey, third state of a check box)
    bool hostName = false; // Option3 selected (else Option4)
    int cableModem = 0;    // Check5
    int notify = 0;        // Check3
    int autoView = 0;      // Check2
    // Line 6: 0 do not synchronize, 1 hourly, 2 once a day; -1 when the line's last
    // character is none of 0, 1, 2 (the clock controls are then left as they are).
    int clock = 0;
};

// The default file written when none exists: six lines ending in CR LF.
QByteArray defaultFile();

// Reads the file's bytes. Only each line's last character counts; keys are never compared.
// Lines end with CR LF, CR or LF. A missing line reads as "0"; a check-box line whose last
// character is not 0, 1 or 2 reads as 0; line 2 selects the host name only for "1"; line 6
// gives -1 (leave the clock controls alone) for a character other than 0, 1, 2.
Values parse(const QByteArray& content);

// The file for the given control values: "Startup=", "HostName=", "CableModem=", "Notify=",
// "AutoView=", "Clock=" with their decimal values, each line ending in CR LF. A clock value
// outside 0..2 is written as 0.
QByteArray format(const Values& values);

// The Clock value from the clock controls: (Option9 selected ? 1 : 0) × (Combo3 index + 1);
// 0 when Combo3 has no selection.
int clockValue(bool synchronize, int comboIndex);

} // namespace vt::settings
