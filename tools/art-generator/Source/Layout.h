#pragma once

// Where the editor puts every control, in editor units (the pictures are twice this size),
// and the geometry that the panel's printing and the control strips have to agree on.
// Header-only, so that the contact-sheet tool can compose a mock-up from the same table.

#include <cmath>

namespace VLM::Art::Layout
{

constexpr int designWidth = 1280;
constexpr int designHeight = 854; // the background image; the editor's bottom bar lies below

enum class Kind
{
    knob,   // x, y is the centre
    toggle, // x, y is the top-left corner
    button,
    meter
};

struct Control
{
    const char* asset; // file name in assets/plugin
    int frames;
    int x, y, w, h;
    Kind kind;
    bool inverted; // the toggle shows its top frame while the parameter is off
    const char* parameter;
};

constexpr Control controls[] = {
    { "LED_Power.png", 2, 86, 133, 90, 90, Kind::toggle, true, "Power" },
    { "Switch_DryPreamp.png", 2, 108, 278, 45, 20, Kind::toggle, false, "Dry Pre" },
    { "Knob_Mode.png", 12, 345, 333, 128, 128, Kind::knob, false, "Mode" },
    { "Knob_Big_Left.png", 128, 131, 401, 96, 96, Kind::knob, false, "In vol" },
    { "Knob_Big_Right.png", 128, 1145, 401, 96, 96, Kind::knob, false, "Out vol" },
    { "Knob_Big_Center.png", 128, 581, 401, 96, 96, Kind::knob, false, "Feedback" },
    { "Knob_Big_Center.png", 128, 722, 401, 96, 96, Kind::knob, false, "Repeat R" },
    { "Knob_Big_Center.png", 128, 866, 401, 96, 96, Kind::knob, false, "Echo Vol" },
    { "Knob_Big_Center.png", 128, 581, 224, 96, 96, Kind::knob, false, "Bass" },
    { "Knob_Big_Center.png", 128, 722, 224, 96, 96, Kind::knob, false, "Treble" },
    { "Knob_Big_Center.png", 128, 866, 224, 96, 96, Kind::knob, false, "Reverb Volume" },
    { "Switch_Tap.png", 2, 283, 569, 51, 50, Kind::button, false, "Tap Tempo" },
    { "Switch_Left.png", 2, 72, 569, 72, 50, Kind::toggle, true, "Send" },
    { "Switch_Left.png", 2, 170, 569, 72, 50, Kind::toggle, true, "Sync" },
    { "Switch_Right.png", 2, 1134, 569, 72, 50, Kind::toggle, true, "Power" },
    { "Switch_Right.png", 2, 1032, 569, 72, 50, Kind::toggle, true, "Dry Mute" },
    { "Knob_Small_Center.png", 128, 430, 594, 64, 64, Kind::knob, false, "Dry Level" },
    { "Knob_Small_Center.png", 128, 533, 594, 64, 64, Kind::knob, false, "Floor" },
    { "Knob_Small_Center.png", 128, 636, 594, 64, 64, Kind::knob, false, "Dropouts" },
    { "Knob_Small_Center.png", 128, 738, 594, 64, 64, Kind::knob, false, "Headroom" },
    { "Knob_Small_Center.png", 128, 842, 594, 64, 64, Kind::knob, false, "Wow Flutter" },
    { "Knob_Small_Center.png", 128, 945, 594, 64, 64, Kind::knob, false, "Motor Acc" },
    { "Knob_Small_Left.png", 128, 112, 742, 64, 64, Kind::knob, false, "H1 Pos" },
    { "Knob_Small_Left.png", 128, 210, 742, 64, 64, Kind::knob, false, "H1 lvl" },
    { "Knob_Small_Left.png", 128, 308, 742, 64, 64, Kind::knob, false, "H1 Pan" },
    { "Knob_Small_Center.png", 128, 430, 742, 64, 64, Kind::knob, false, "H2 Pos" },
    { "Knob_Small_Center.png", 128, 528, 742, 64, 64, Kind::knob, false, "H2 lvl" },
    { "Knob_Small_Center.png", 128, 626, 742, 64, 64, Kind::knob, false, "H2 Pan" },
    { "Knob_Small_Center.png", 128, 749, 742, 64, 64, Kind::knob, false, "H3 Pos" },
    { "Knob_Small_Center.png", 128, 847, 742, 64, 64, Kind::knob, false, "H3 lvl" },
    { "Knob_Small_Center.png", 128, 945, 742, 64, 64, Kind::knob, false, "H3 Pan" },
    { "Knob_Small_Right.png", 128, 1066, 742, 64, 64, Kind::knob, false, "Tape Bass" },
    { "Knob_Small_Right.png", 128, 1168, 742, 64, 64, Kind::knob, false, "Tape Treble" },
    { "LED_Peak.png", 12, 976, 356, 90, 90, Kind::meter, false, "peak lamp" },
    { "VU_Needle.png", 128, 999, 203, 184, 111, Kind::meter, false, "VU level" },
};

constexpr int numControls = int (sizeof (controls) / sizeof (controls[0]));

constexpr float pi = 3.14159265358979f;

// Knob convention for angles: 0 points straight up, positive turns clockwise.

// A 128-frame knob turns 270 degrees: 7:30 at frame 0, 4:30 at the last frame.
constexpr float knobStartDegrees = -135.0f;
constexpr float knobEndDegrees = 135.0f;

inline float knobAngleForValue (float value01)
{
    return (knobStartDegrees + (knobEndDegrees - knobStartDegrees) * value01) * pi / 180.0f;
}

inline float knobAngleForFrame (int frame, int numFrames)
{
    return knobAngleForValue (float (frame) / float (numFrames - 1));
}

// The mode selector has twelve detents spread evenly over 300 degrees.
constexpr int numModes = 12;
constexpr float modeStartDegrees = -150.0f;
constexpr float modeEndDegrees = 150.0f;

inline float modeAngle (int mode)
{
    return (modeStartDegrees + (modeEndDegrees - modeStartDegrees) * float (mode) / float (numModes - 1)) * pi / 180.0f;
}

constexpr const char* modeNames[numModes] = { "H1",     "H2",        "H3",        "H2+H3",     "H1+Rvb",  "H2+Rvb",
                                              "H3+Rvb", "H1+H2+Rvb", "H2+H3+Rvb", "H1+H3+Rvb", "All+Rvb", "Rvb" };

// The VU meter: the needle strip's box, the needle's pivot (below the window, hidden by
// the bezel) and its sweep. The needle's angle is linear in the meter value, so the printed
// scale puts each mark at the value that reaches it.
namespace Vu
{
    constexpr float stripX = 999.0f, stripY = 203.0f, stripW = 184.0f, stripH = 111.0f;
    constexpr float pivotX = stripX + stripW * 0.5f;
    constexpr float pivotY = stripY + stripH + 26.0f;
    constexpr float needleLength = 124.0f;
    constexpr float sweepDegrees = 46.0f; // each side of vertical

    inline float angleForValue (float value01)
    {
        return (-sweepDegrees + 2.0f * sweepDegrees * value01) * pi / 180.0f;
    }

    // The meter value is a linear level with full scale at +3 VU.
    inline float valueForVu (float vu)
    {
        return std::pow (10.0f, (vu - 3.0f) / 20.0f);
    }
} // namespace Vu

} // namespace VLM::Art::Layout
