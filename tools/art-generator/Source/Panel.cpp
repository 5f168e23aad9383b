/*
 * Paints the editor's background picture: the faceplate, the nameplate, the recessed band, the
 * printed legends and the VU meter's card. makeBackground brushes the bare panel, then sets a
 * scale so that the drawing functions can work in editor units, and calls them from the bottom
 * layer up. Legends find their control in Layout::controls through controlFor and place themselves
 * around its centre, and ticks use Layout's angle functions, which also set the knob strips'
 * frames, so print and pointers line up. The controls themselves and the needle are not drawn
 * here; their strips go on top later.
 */
#include "Generators.h"
#include "Layout.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace VLM::Art
{

namespace
{
    using Layout::Control;

    // Finds a control by exact parameter name and returns the first match. "Power" names both a
    // lamp and a lever, so callers that want one of them must also give the asset. An unknown name
    // stops a debug build at the assertion; in a release build it returns the first entry, so the
    // legend would be printed around the power lamp.
    const Control& controlFor (const char* parameter, const char* asset = nullptr)
    {
        for (const auto& c : Layout::controls)
            if (std::strcmp (c.parameter, parameter) == 0 && (asset == nullptr || std::strcmp (c.asset, asset) == 0))
                return c;
        jassertfalse;
        return Layout::controls[0];
    }

    // Layout stores a knob's centre but the top-left corner of other kinds. The tap button at 283,
    // 569 with a 51 x 50 box therefore has its centre at 308.5, 594.
    juce::Point<float> centreOf (const Control& c)
    {
        if (c.kind == Layout::Kind::knob)
            return { float (c.x), float (c.y) };
        return { float (c.x) + float (c.w) * 0.5f, float (c.y) + float (c.h) * 0.5f };
    }

    // Text set outside a circle: the nearest edge of the word lies at `radius` along the ray.
    juce::Path radialText (const juce::String& text, const juce::Font& font, juce::Point<float> centre, float radius, float angle,
                           float tracking = 0.0f, float hScale = 1.0f)
    {
        // The word is first set at the origin just to measure it. Its distance then grows by the
        // half extent of its box along the ray: at the top of a dial a word 8 high at radius 49.5
        // is centred at 53.5, while at the side a word 20 wide is centred at 59.5. Long and short
        // labels thus keep the same gap to the ticks.
        auto probe = textPathAt (text, font, {}, tracking, hScale);
        const auto b = probe.getBounds();
        const float dist =
            radius + 0.5f * std::abs (std::sin (angle)) * b.getWidth() + 0.5f * std::abs (std::cos (angle)) * b.getHeight();
        return textPathAt (text, font, polar (centre, dist, angle), tracking, hScale);
    }

    //==========================================================================
    // Knob scales.
    enum class Scale
    {
        // Each value stands for one way of marking a knob's travel; ticksFor turns it into
        // positions and labels. The two tape scales are marked in hertz and the tone scale runs
        // from -10 to +10.
        zeroToTen,
        tone,
        pan,
        tapeBass,
        tapeTreble
    };

    // One mark on a dial, independent of the knob's size. An empty label means a mark without a
    // number.
    struct Tick
    {
        float value; // 0..1 of the knob's travel
        int weight;  // 0 minor, 1 major
        juce::String label;
    };

    // Returns the marks in order of travel, from 0 to 1. The size matters to zeroToTen alone,
    // where a small knob has room for fewer marks.
    std::vector<Tick> ticksFor (Scale scale, bool big)
    {
        std::vector<Tick> ticks;
        switch (scale)
        {
            case Scale::zeroToTen:
                // A big knob gets 21 marks, one per half step, with a number on the whole ones: i
                // = 14 lands at 0.7 and reads "7". A small knob gets 11 marks with long ones at 0,
                // 5 and 10 and numbers on the even ones, so its 5 is a long mark without a number.
                if (big)
                    for (int i = 0; i <= 20; ++i)
                        ticks.push_back (
                            { float (i) / 20.0f, i % 2 == 0 ? 1 : 0, i % 2 == 0 ? juce::String (i / 2) : juce::String() });
                else
                    for (int i = 0; i <= 10; ++i)
                        ticks.push_back (
                            { float (i) / 10.0f, i % 5 == 0 ? 1 : 0, i % 2 == 0 ? juce::String (i) : juce::String() });
                break;

            case Scale::tone:
                for (int db = -10; db <= 10; ++db)
                {
                    juce::String label;
                    // The remainder test also works below zero, as -5 % 5 is 0. Negative labels
                    // are built from a true minus sign and the positive number, so -5 is placed at
                    // 0.25 of the travel and does not print a hyphen.
                    if (db % 5 == 0)
                        label = db == 0 ? juce::String ("0")
                                        : (db < 0 ? juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) + juce::String (-db)
                                                  : "+" + juce::String (db));
                    ticks.push_back ({ float (db + 10) / 20.0f, db % 5 == 0 ? 1 : 0, label });
                }
                break;

            case Scale::pan:
                // Eleven even steps, with letters at the ends and at i = 5, the middle of the
                // travel.
                for (int i = 0; i <= 10; ++i)
                    ticks.push_back ({ float (i) / 10.0f, (i == 0 || i == 5 || i == 10) ? 1 : 0,
                                       i == 0 ? "L" : (i == 5 ? "C" : (i == 10 ? "R" : "")) });
                break;

            case Scale::tapeBass:
            {
                // Places a frequency linearly between 10 and 2200 Hz, so 1000 Hz falls at 990 /
                // 2190, about 0.45 of the travel. The divisor is the width of the range and must
                // change with either end.
                auto v = [] (float hz) { return (hz - 10.0f) / 2190.0f; };
                ticks.push_back ({ 0.0f, 1, "10" });
                // The two ends are added outside the loop: 10 Hz is not on the 100 Hz grid, and
                // stopping at 2100 keeps the 2.2k mark from being added twice.
                for (int hz = 100; hz <= 2100; hz += 100)
                {
                    // Multiples of 500 get a long mark. The one at 2000 stays without a number,
                    // close to the "2.2k" at the end.
                    const bool major = hz % 500 == 0;
                    juce::String label;
                    if (hz == 500)
                        label = "500";
                    if (hz == 1000)
                        label = "1k";
                    if (hz == 1500)
                        label = "1.5k";
                    ticks.push_back ({ v (float (hz)), major ? 1 : 0, label });
                }
                ticks.push_back ({ 1.0f, 1, "2.2k" });
                break;
            }

            case Scale::tapeTreble:
            {
                // The same idea over 300 to 2200 Hz: 1000 Hz falls at 700 / 1900, about 0.37.
                auto v = [] (float hz) { return (hz - 300.0f) / 1900.0f; };
                ticks.push_back ({ 0.0f, 1, "300" });
                for (int hz = 400; hz <= 2100; hz += 100)
                {
                    // Here both 500 and 2000 are long marks without numbers, next to the labelled
                    // ends of the range.
                    const bool major = hz % 500 == 0;
                    juce::String label;
                    if (hz == 1000)
                        label = "1k";
                    if (hz == 1500)
                        label = "1.5k";
                    ticks.push_back ({ v (float (hz)), major ? 1 : 0, label });
                }
                ticks.push_back ({ 1.0f, 1, "2.2k" });
                break;
            }
        }
        return ticks;
    }

    // Joins a control to its print: parameter is the key looked up in Layout::controls, name is
    // the text under the knob.
    struct KnobLegend
    {
        const char* parameter;
        const char* name;
        Scale scale;
    };

    // Each knob in Layout::controls except "Mode" has a row here; that one is handled by
    // drawModeLegends. The keys must match Layout letter for letter, including case. The head
    // knobs share the words POSITION, LEVEL and PAN, and the titles on the band tell the heads
    // apart.
    const KnobLegend knobLegends[] = {
        { "In vol", "IN VOL", Scale::zeroToTen },
        { "Out vol", "OUT VOL", Scale::zeroToTen },
        { "Feedback", "FEEDBACK", Scale::zeroToTen },
        { "Repeat R", "REPEAT RATE", Scale::zeroToTen },
        { "Echo Vol", "ECHO VOL", Scale::zeroToTen },
        { "Bass", "BASS", Scale::tone },
        { "Treble", "TREBLE", Scale::tone },
        { "Reverb Volume", "REVERB VOL", Scale::zeroToTen },
        { "Dry Level", "DRY LEVEL", Scale::zeroToTen },
        { "Floor", "FLOOR", Scale::zeroToTen },
        { "Dropouts", "DROPOUTS", Scale::zeroToTen },
        { "Headroom", "HEADROOM", Scale::zeroToTen },
        { "Wow Flutter", "WOW FLUTTER", Scale::zeroToTen },
        { "Motor Acc", "MOTOR ACC", Scale::zeroToTen },
        { "H1 Pos", "POSITION", Scale::zeroToTen },
        { "H1 lvl", "LEVEL", Scale::zeroToTen },
        { "H1 Pan", "PAN", Scale::pan },
        { "H2 Pos", "POSITION", Scale::zeroToTen },
        { "H2 lvl", "LEVEL", Scale::zeroToTen },
        { "H2 Pan", "PAN", Scale::pan },
        { "H3 Pos", "POSITION", Scale::zeroToTen },
        { "H3 lvl", "LEVEL", Scale::zeroToTen },
        { "H3 Pan", "PAN", Scale::pan },
        { "Tape Bass", "TAPE BASS", Scale::tapeBass },
        { "Tape Treble", "TAPE TREBLE", Scale::tapeTreble },
    };

    // Prints the scale, numbers and name of one knob. A box at least 96 units wide selects the big
    // set of measurements.
    void drawKnobLegend (juce::Graphics& g, const KnobLegend& legend)
    {
        const auto& control = controlFor (legend.parameter);
        const bool big = control.w >= 96;
        const auto c = centreOf (control);

        // The marks start just outside the knob's body, whose radius is 36 or 22 in designFor: 4
        // units of clearance on a big knob and 3 on a small one. Changing those radii means
        // checking these values too.
        const float tickInner = big ? 40.0f : 25.0f;
        const float majorOuter = big ? 46.5f : 30.0f;
        const float minorOuter = big ? 43.5f : 27.8f;
        const float numberRadius = big ? 49.5f : 32.0f;
        const auto numberFont = sansFont (big ? 8.6f : 7.2f, false);

        juce::Path ticks;
        for (const auto& t : ticksFor (legend.scale, big))
        {
            // The strips get their frame angles from this same function, so a knob at value 0.7
            // points at the mark placed at 0.7.
            const float a = Layout::knobAngleForValue (t.value);
            juce::Path tick;
            tick.startNewSubPath (polar (c, tickInner, a));
            tick.lineTo (polar (c, t.weight > 0 ? majorOuter : minorOuter, a));
            // The line is turned into its own outline, since engrave works on a filled shape; JUCE
            // allows the same path as source and target. Butt ends keep the mark exactly as long
            // as its radii say.
            juce::PathStrokeType (t.weight > 0 ? (big ? 1.25f : 1.0f) : (big ? 0.8f : 0.7f), juce::PathStrokeType::curved,
                                  juce::PathStrokeType::butt)
                .createStrokedPath (tick, tick);
            // Marks are gathered into one path and engraved together after the loop, while each
            // number is engraved on its own.
            ticks.addPath (tick);

            if (t.label.isNotEmpty())
                engrave (g, radialText (t.label, numberFont, c, numberRadius, a), Palette::legend, 0.35f);
        }
        engrave (g, ticks, Palette::legend, 0.35f);

        const auto nameFont = sansFont (big ? 9.6f : 7.6f, true);
        // The name sits straight below the knob, in the 90-degree gap that the scale leaves open
        // between 4:30 and 7:30.
        const float nameY = c.y + (big ? 58.0f : 42.5f);
        engrave (g, textPathAt (legend.name, nameFont, { c.x, nameY }, 0.10f), Palette::legend, 0.4f);
    }

    //==========================================================================
    void drawModeLegends (juce::Graphics& g)
    {
        // Prints the ring, marks and names around the mode selector. Its radii start at 56, clear
        // of the pointer's tip, which reaches 52.7 in drawModeKnob.
        const auto& mode = controlFor ("Mode");
        const auto c = centreOf (mode);

        // A ring through the detent dots, from the first to the last position.
        juce::Path ring;
        // JUCE measures arc angles clockwise from the top, as Layout does, so the mode angles can
        // be passed unchanged. The arc goes over the top from -150 to 150 degrees and leaves 60
        // degrees open at the bottom for the word MODE.
        ring.addCentredArc (c.x, c.y, 59.0f, 59.0f, 0.0f, Layout::modeAngle (0), Layout::modeAngle (Layout::numModes - 1), true);
        juce::Path ringStroke;
        juce::PathStrokeType (0.7f).createStrokedPath (ringStroke, ring);
        engrave (g, ringStroke, Palette::legendDim, 0.3f);

        const auto font = sansFont (7.8f, true);
        for (int k = 0; k < Layout::numModes; ++k)
        {
            // drawModeKnob's pointer uses the same modeAngle, which is what makes position k point
            // at name k.
            const float a = Layout::modeAngle (k);
            juce::Path tick;
            tick.startNewSubPath (polar (c, 56.0f, a));
            tick.lineTo (polar (c, 63.0f, a));
            juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
                .createStrokedPath (tick, tick);
            // The dot is added after the line has been turned into an outline. Added earlier, it
            // would have been stroked too and come out as a ring. Its centre at 59 lies on the
            // ring drawn above.
            tick.addEllipse (juce::Rectangle<float> (3.0f, 3.0f).withCentre (polar (c, 59.0f, a)));
            engrave (g, tick, Palette::legend, 0.3f);
            engrave (g, radialText (Layout::modeNames[k], font, c, 67.0f, a, 0.02f, 0.9f), Palette::legend, 0.4f);
        }

        engrave (g, textPathAt ("MODE", sansFont (9.6f, true), { c.x, c.y + 74.0f }, 0.12f), Palette::legend, 0.4f);
    }

    //==========================================================================
    // Legends of the levers: name on top, the "on" position above the lever, "off" below.
    void drawLeverLegends (juce::Graphics& g, const Control& control, const char* name, const char* onText, const char* offText)
    {
        // Offsets are measured from the lever's box, so the words move with the control when
        // Layout changes.
        const auto c = centreOf (control);
        const auto top = float (control.y);
        const auto bottom = float (control.y + control.h);
        engrave (g, textPathAt (name, sansFont (8.6f, true), { c.x, top - 18.0f }, 0.10f), Palette::legend, 0.4f);
        engrave (g, textPathAt (onText, sansFont (7.2f, false), { c.x, top - 5.5f }, 0.12f), Palette::legend, 0.35f);
        engrave (g, textPathAt (offText, sansFont (7.2f, false), { c.x, bottom + 6.0f }, 0.12f), Palette::legend, 0.35f);

        // Small arrowheads point from each word towards its lever position.
        for (int side = -1; side <= 1; side += 2)
        {
            // The sign flips the triangle so that both points face into the box. For a lever at y
            // = 569 with height 50, the upper arrow goes from 570.5 down to 572.9 and the lower
            // one from 617.5 up to 615.1.
            const float y = side < 0 ? top + 1.5f : bottom - 1.5f;
            juce::Path arrow;
            arrow.addTriangle (c.x - 2.2f, y, c.x + 2.2f, y, c.x, y - float (side) * 2.4f);
            engrave (g, arrow, Palette::legendDim, 0.25f);
        }
    }

    void drawSwitchLegends (juce::Graphics& g)
    {
        drawLeverLegends (g, controlFor ("Send"), "SEND", "ECHO", "NORMAL");
        drawLeverLegends (g, controlFor ("Sync"), "SYNC", "ON", "OFF");
        drawLeverLegends (g, controlFor ("Dry Mute"), "DRY MUTE", "ON", "OFF");
        // Needs the asset name, because the lamp comes first in the table under the same
        // parameter.
        drawLeverLegends (g, controlFor ("Power", "Switch_Right.png"), "POWER", "ON", "OFF");

        // The tap button shares the levers' row and height, and the same offsets of 18 above and 6
        // below put its words in line with theirs.
        const auto& tap = controlFor ("Tap Tempo");
        const auto tc = centreOf (tap);
        engrave (g, textPathAt ("TAP", sansFont (8.6f, true), { tc.x, float (tap.y) - 18.0f }, 0.10f), Palette::legend, 0.4f);
        engrave (g, textPathAt ("TEMPO", sansFont (7.2f, false), { tc.x, float (tap.y + tap.h) + 6.0f }, 0.12f), Palette::legend,
                 0.35f);

        const auto& dryPre = controlFor ("Dry Pre");
        const auto dc = centreOf (dryPre);
        engrave (g, textPathAt ("DRY PRE", sansFont (8.6f, true), { dc.x, float (dryPre.y) - 9.0f }, 0.10f), Palette::legend,
                 0.4f);
        // The text box ends 3 units left of the switch and is right-aligned, so the word hugs the
        // switch whatever its length: x = 108 gives a right edge at 105. CLEAN mirrors this on the
        // other side, starting at 156.
        engrave (g,
                 textPath ("PREAMP", sansFont (7.2f, false), { float (dryPre.x) - 44.0f, dc.y - 4.0f, 41.0f, 8.0f },
                           juce::Justification::centredRight, 0.10f),
                 Palette::legend, 0.35f);
        engrave (g,
                 textPath ("CLEAN", sansFont (7.2f, false), { float (dryPre.x + dryPre.w) + 3.0f, dc.y - 4.0f, 41.0f, 8.0f },
                           juce::Justification::centredLeft, 0.10f),
                 Palette::legend, 0.35f);

        // The asset name picks the lamp here rather than the lever.
        const auto& lamp = controlFor ("Power", "LED_Power.png");
        const auto lc = centreOf (lamp);
        engrave (g, textPathAt ("POWER", sansFont (8.6f, true), { lc.x, lc.y + 28.0f }, 0.12f), Palette::legend, 0.4f);

        const auto& peak = controlFor ("peak lamp");
        const auto pc = centreOf (peak);
        engrave (g, textPathAt ("PEAK", sansFont (8.0f, true), { pc.x, pc.y + 24.0f }, 0.12f), Palette::legend, 0.4f);
    }

    //==========================================================================
    // A copper title with fine rules to either side.
    void drawTitle (juce::Graphics& g, const juce::String& text, float centreX, float y, float halfSpan)
    {
        // The text is set first because the rules are fitted to its real bounds, with a gap of 7
        // units on each side. halfSpan is the distance from the centre to the outer end of a rule;
        // it must be more than half the text's width plus 7, or the rules would get a negative
        // width.
        const auto path = textPathAt (text, sansFont (8.4f, true), { centreX, y }, 0.28f);
        const auto b = path.getBounds();
        engrave (g, path, Palette::copper, 0.35f);

        juce::Path rules;
        rules.addRectangle (centreX - halfSpan, y - 0.4f, (b.getX() - 7.0f) - (centreX - halfSpan), 0.8f);
        rules.addRectangle (b.getRight() + 7.0f, y - 0.4f, (centreX + halfSpan) - (b.getRight() + 7.0f), 0.8f);
        // Small dots finish the outer ends. They join the rules' path, so both are engraved in one
        // pass.
        for (float x : { centreX - halfSpan, centreX + halfSpan })
            rules.addEllipse (juce::Rectangle<float> (2.4f, 2.4f).withCentre ({ x, y }));
        engrave (g, rules, Palette::copper.withAlpha (0.85f), 0.3f);
    }

    //==========================================================================
    void drawVuMeter (juce::Graphics& g, bool powered)
    {
        using namespace Layout;
        // The positions are fixed in editor units around the needle strip's box in Layout. Moving
        // the meter means changing these numbers along with the Vu constants.
        const juce::Rectangle<float> bezel (983.0f, 186.0f, 216.0f, 138.0f);
        // The window's lower edge is computed to match the needle strip's, at 203 + 111 = 314, so
        // the needle is cut off exactly where the card ends.
        const juce::Rectangle<float> window (992.0f, 196.0f, 198.0f, Vu::stripY + Vu::stripH - 196.0f);
        // The pivot lies at 1091, 340, which is 26 units below the window and 16 below the bezel.
        // The arcs and marks on the card are drawn around this point so that they fit the needle's
        // swing.
        const juce::Point<float> pivot (Vu::pivotX, Vu::pivotY);

        // Bezel: a raised black frame with a polished lip.
        juce::Path bezelPath;
        bezelPath.addRoundedRectangle (bezel, 7.0f);
        castShadow (g, bezelPath, 3.0f, 4.0f, 0.6f);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a3936), bezel.getTopLeft(), juce::Colour (0xff0c0c0b),
                                                 bezel.getBottomRight(), false));
        g.fillPath (bezelPath);
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.45f), bezel.getTopLeft(),
                                                 juce::Colours::black.withAlpha (0.6f), bezel.getBottomRight(), false));
        g.strokePath (bezelPath, juce::PathStrokeType (0.8f));

        const auto lip = window.expanded (2.2f);
        // The colours run from dark to light, against the bezel's light to dark, so the lip reads
        // as an edge sloping inwards.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1a1a1a), lip.getTopLeft(), juce::Colour (0xffb8b8b4),
                                                 lip.getBottomRight(), false));
        g.fillRoundedRectangle (lip, 3.5f);

        // Face: cream card, backlit when the unit is on.
        juce::Path facePath;
        facePath.addRoundedRectangle (window, 2.5f);
        {
            // Everything drawn on the card is clipped to the rounded window. Several shapes below
            // rely on this, as they run past its edge.
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (facePath);

            if (powered)
            {
                // The glow is centred 20 units above the window's lower edge and fades over 140
                // units. The extra stop at 0.45 keeps the middle of the card bright before it
                // falls off.
                juce::ColourGradient face (juce::Colour (0xfffff3d2), { pivot.x, window.getBottom() - 20.0f },
                                           juce::Colour (0xffd2b97f), { pivot.x + 140.0f, window.getBottom() - 20.0f }, true);
                face.addColour (0.45, juce::Colour (0xfff3deaa));
                g.setGradientFill (face);
            }
            else
            {
                juce::ColourGradient face (juce::Colour (0xff6a6253), { pivot.x, window.getBottom() - 20.0f },
                                           juce::Colour (0xff3e3a32), { pivot.x + 140.0f, window.getBottom() - 20.0f }, true);
                g.setGradientFill (face);
            }
            g.fillRect (window);

            // With the power off the inks are muted too, so the print does not stand out against
            // the dim card.
            const auto ink = powered ? juce::Colour (0xff1c1a16) : juce::Colour (0xff1c1a16).withAlpha (0.75f);
            const auto red = powered ? juce::Colour (0xffc42a1a) : juce::Colour (0xff5a2a20);

            const float arcRadius = 97.0f;
            // Turns a VU reading into a needle angle by way of the linear level. 0 VU is
            // 10^(-3/20) = 0.708 and lands at 19.1 degrees right of vertical, -20 VU is 0.071 and
            // lands at -39.5, and +3 VU is full scale at 46. This is why the marks crowd together
            // on the left.
            auto angleForVu = [] (float vu) { return Vu::angleForValue (Vu::valueForVu (vu)); };

            // Main arc and the red zone above 0 VU.
            juce::Path arc;
            // The arc starts at level 0, where the needle rests, which lies 6.5 degrees left of
            // the -20 mark.
            arc.addCentredArc (pivot.x, pivot.y, arcRadius, arcRadius, 0.0f, Vu::angleForValue (0.0f), Vu::angleForValue (1.0f),
                               true);
            g.setColour (ink);
            g.strokePath (arc, juce::PathStrokeType (0.9f));
            juce::Path redArc;
            // At radius 99.6 and 4.2 wide, the band covers 97.5 to 101.7 and so sits directly on
            // the outside of the black arc. Butt ends make it begin exactly at 0 VU.
            redArc.addCentredArc (pivot.x, pivot.y, arcRadius + 2.6f, arcRadius + 2.6f, 0.0f, angleForVu (0.0f),
                                  Vu::angleForValue (1.0f), true);
            g.setColour (red);
            g.strokePath (redArc, juce::PathStrokeType (4.2f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

            // These get a long tick and a number; the list below gets short ticks alone. Keep the
            // values whole, because the label is cut to an integer.
            const float marks[] = { -20.0f, -10.0f, -7.0f, -5.0f, -3.0f, -2.0f, -1.0f, 0.0f, 1.0f, 2.0f, 3.0f };
            const float minorMarks[] = { -15.0f, -8.5f, -6.0f, -4.0f, -2.5f, -1.5f, -0.5f, 0.5f, 1.5f, 2.5f };
            const auto numberFont = sansFont (8.2f, true);
            for (float vu : marks)
            {
                const float a = angleForVu (vu);
                juce::Path tick;
                tick.startNewSubPath (polar (pivot, arcRadius, a));
                tick.lineTo (polar (pivot, arcRadius + 8.5f, a));
                // 0 itself is still drawn in ink, and red begins above it. The number that follows
                // uses the same colour.
                g.setColour (vu > 0.0f ? red : ink);
                g.strokePath (tick, juce::PathStrokeType (1.1f));

                // The sign is dropped, so -3 and 3 both read "3"; the colours and the signs at the
                // ends of the scale tell them apart.
                const auto text = juce::String (int (std::abs (vu)));
                g.fillPath (radialText (text, numberFont, pivot, arcRadius + 11.0f, a));
            }
            for (float vu : minorMarks)
            {
                const float a = angleForVu (vu);
                juce::Path tick;
                tick.startNewSubPath (polar (pivot, arcRadius, a));
                tick.lineTo (polar (pivot, arcRadius + 4.5f, a));
                g.setColour (vu > 0.0f ? red : ink);
                g.strokePath (tick, juce::PathStrokeType (0.7f));
            }

            // Signs at the two ends of the scale.
            g.setColour (ink);
            // The signs stand 0.07 radians, about 4 degrees, beyond the ends of the arc, so they
            // clear its ends.
            g.fillPath (radialText (juce::CharPointer_UTF8 ("\xe2\x88\x92"), sansFont (10.0f, true), pivot, arcRadius + 12.0f,
                                    Vu::angleForValue (0.0f) - 0.07f));
            g.setColour (red);
            g.fillPath (radialText ("+", sansFont (10.0f, true), pivot, arcRadius + 12.0f, Vu::angleForValue (1.0f) + 0.07f));

            // Percentage scale under the arc: 100 % at 0 VU.
            g.setColour (ink.withMultipliedAlpha (0.85f));
            const auto pctFont = sansFont (5.6f, false);
            for (int pct = 0; pct <= 100; pct += 20)
            {
                // Percent is linear in level, so these marks are evenly spaced. 100 % is the level
                // of 0 VU and shares its angle of 19.1 degrees; 60 % is level 0.425, at -6.9
                // degrees.
                const float a = Vu::angleForValue (Vu::valueForVu (0.0f) * float (pct) / 100.0f);
                juce::Path tick;
                tick.startNewSubPath (polar (pivot, arcRadius - 4.0f, a));
                tick.lineTo (polar (pivot, arcRadius, a));
                g.strokePath (tick, juce::PathStrokeType (0.7f));
                // The zero mark gets a tick but no number.
                if (pct % 20 == 0 && pct > 0)
                    g.fillPath (textPathAt (juce::String (pct), pctFont, polar (pivot, arcRadius - 9.0f, a)));
            }

            g.setColour (ink);
            g.fillPath (textPathAt ("VU", sansFont (17.0f, true), { pivot.x, window.getBottom() - 28.0f }, 0.05f));
            g.setColour (ink.withMultipliedAlpha (0.8f));
            g.fillPath (textPath ("VELMOOR", sansFont (5.4f, true),
                                  { window.getX() + 8.0f, window.getBottom() - 12.0f, 60.0f, 6.0f },
                                  juce::Justification::centredLeft, 0.3f));
            g.fillPath (textPath ("KV-637", sansFont (5.4f, true),
                                  { window.getRight() - 68.0f, window.getBottom() - 12.0f, 60.0f, 6.0f },
                                  juce::Justification::centredRight, 0.3f));

            // The bezel shades the upper-left edge of the card; the far edges fall off too.
            g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (powered ? 0.35f : 0.55f),
                                                     window.getTopLeft(), juce::Colours::transparentBlack,
                                                     window.getTopLeft() + juce::Point<float> (0.0f, 14.0f), false));
            // Filling the whole window is enough, since the gradient is fully transparent from 14
            // units below the top onwards. The next fill does the same over 10 units from the left
            // edge.
            g.fillRect (window);
            g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (powered ? 0.25f : 0.45f),
                                                     window.getTopLeft(), juce::Colours::transparentBlack,
                                                     window.getTopLeft() + juce::Point<float> (10.0f, 0.0f), false));
            g.fillRect (window);

            // Glass: one soft diagonal reflection.
            juce::Path glare;
            // A slanted strip 60 units wide. Its lower left corner lies 30 units outside the
            // window, and the clip trims it.
            glare.startNewSubPath (window.getX() + 20.0f, window.getY());
            glare.lineTo (window.getX() + 80.0f, window.getY());
            glare.lineTo (window.getX() + 30.0f, window.getBottom());
            glare.lineTo (window.getX() - 30.0f, window.getBottom());
            glare.closeSubPath();
            g.setColour (juce::Colours::white.withAlpha (powered ? 0.06f : 0.05f));
            g.fillPath (glare);
        }

        // Inner edge of the bezel over the card.
        g.setColour (juce::Colours::black.withAlpha (0.7f));
        // Drawn once the clip is gone, so the full width of the line shows, half on the card and
        // half on the lip.
        g.strokePath (facePath, juce::PathStrokeType (0.8f));

        // Warm light from the meter lamp spills onto the bezel when the unit is on.
        if (powered)
        {
            // Comes last and covers the bezel with a 6-unit margin, so the glow tints the card and
            // the nearby panel as well. Both stops share one colour and differ in alpha, so it
            // fades without changing hue.
            juce::ColourGradient spill (juce::Colour (0xffffc878).withAlpha (0.10f), window.getCentre(),
                                        juce::Colour (0xffffc878).withAlpha (0.0f),
                                        window.getCentre() + juce::Point<float> (130.0f, 0.0f), true);
            g.setGradientFill (spill);
            g.fillRoundedRectangle (bezel.expanded (6.0f), 9.0f);
        }
    }

    //==========================================================================
    juce::Image nameplateTexture (juce::Rectangle<float> area)
    {
        // The texture is made in picture pixels instead of editor units, so the brushed grain is
        // not enlarged when drawNameplate places it.
        const int w = int (area.getWidth() * pixelScale);
        const int h = int (area.getHeight() * pixelScale);
        juce::Image plate (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        {
            // The inner scope ends the Graphics object before brushTexture works on the same
            // image.
            juce::Graphics g (plate);
            g.setGradientFill (
                juce::ColourGradient (juce::Colour (0xffd9d7cf), 0.0f, 0.0f, juce::Colour (0xffa9a69d), 0.0f, float (h), false));
            g.fillAll();
        }
        brushTexture (plate, plate.getBounds(), 5.5f, 0x6e616d65ull);
        return plate;
    }

    void drawNameplate (juce::Graphics& g)
    {
        // Draws the plate across the top of the panel. Most of its text and art has fixed
        // coordinates, so moving this rectangle means moving those as well.
        const juce::Rectangle<float> plate (44.0f, 52.0f, 1192.0f, 74.0f);
        juce::Path platePath;
        platePath.addRoundedRectangle (plate, 5.0f);
        castShadow (g, platePath, 2.2f, 3.0f, 0.7f);

        {
            juce::Graphics::ScopedSaveState state (g);
            // The texture is a plain rectangle; the clip gives it the plate's rounded corners. It
            // is lifted again before the bevel, which straddles the edge.
            g.reduceClipRegion (platePath);
            g.drawImage (nameplateTexture (plate), plate);
        }
        // Bevelled edge: bright on the top and left, dark on the bottom and right.
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.8f), plate.getTopLeft(),
                                                 juce::Colours::black.withAlpha (0.55f),
                                                 plate.getTopLeft() + juce::Point<float> (18.0f, 74.0f), false));
        g.strokePath (platePath, juce::PathStrokeType (1.2f));

        // A fine engraved border inside the plate.
        juce::Path border;
        border.addRoundedRectangle (plate.reduced (6.0f), 2.5f);
        juce::Path borderStroke;
        juce::PathStrokeType (0.6f).createStrokedPath (borderStroke, border);
        engrave (g, borderStroke, juce::Colour (0xff2a2927), 0.3f);

        // The screws sit 17 units in from each end, and 640, the panel's middle, decides which
        // slot angle each one gets so that they do not look copied.
        for (float x : { plate.getX() + 17.0f, plate.getRight() - 17.0f })
            drawScrew (g, { x, plate.getCentreY() }, 5.0f, x < 640.0f ? 0.35f : 1.05f);

        const auto ink = juce::Colour (0xff1b1a18);
        drawEmblem (g, { 100.0f, plate.getCentreY() }, 24.0f, ink, 0.35f);

        engrave (g,
                 textPath ("VELMOOR", sansFont (30.0f, true), { 138.0f, 64.0f, 400.0f, 22.0f }, juce::Justification::topLeft,
                           0.22f, 1.08f),
                 ink, 0.4f);
        engrave (g,
                 textPath ("A U D I O   E N G I N E E R I N G", sansFont (8.0f, true), { 139.0f, 99.0f, 400.0f, 8.0f },
                           juce::Justification::topLeft, 0.22f),
                 ink, 0.3f);

        engrave (g,
                 textPath ("KV-637", sansFont (44.0f, true), { 700.0f, 62.0f, 496.0f, 32.0f }, juce::Justification::topRight,
                           0.04f, 1.12f),
                 ink, 0.45f);
        engrave (g,
                 textPath (utf8 ("STEREO TAPE ECHO  \xc2\xb7  REVERB"), sansFont (8.0f, true), { 700.0f, 104.0f, 496.0f, 8.0f },
                           juce::Justification::topRight, 0.32f),
                 ink, 0.3f);

        // Between the names: the tape loop past three heads, drawn as a fine line engraving.
        {
            const float cx = 640.0f, cy = plate.getCentreY();
            juce::Path loop;
            // The corner radius is half the height, which makes the ends half circles. Their
            // centres lie 17 units in from the ends, and the rollers below are placed on exactly
            // those points.
            loop.addRoundedRectangle (cx - 150.0f, cy - 17.0f, 300.0f, 34.0f, 17.0f);
            juce::Path art;
            juce::PathStrokeType (0.9f).createStrokedPath (art, loop);
            for (int head = 0; head < 3; ++head)
            {
                // The heads stand 60 units apart around the middle, at 580, 640 and 700. The
                // numbers printed further down repeat this formula and must keep step with it.
                const float hx = cx - 60.0f + float (head) * 60.0f;
                juce::Path block;
                // The block's top is 12 units below the centre line and the tape's lower run is at
                // 17, so the tape passes across the upper part of the head.
                block.addRoundedRectangle (hx - 9.0f, cy + 12.0f, 18.0f, 9.0f, 1.5f);
                juce::Path blockStroke;
                juce::PathStrokeType (0.9f).createStrokedPath (blockStroke, block);
                // Each outline joins one path, so the whole picture is engraved in a single pass
                // with even depth and tone.
                art.addPath (blockStroke);
                art.addRectangle (hx - 0.5f, cy + 12.0f, 1.0f, 4.0f);
            }
            // Capstan and pinch roller at the ends of the loop.
            for (float x : { cx - 150.0f + 17.0f, cx + 150.0f - 17.0f })
            {
                juce::Path roller;
                roller.addEllipse (juce::Rectangle<float> (20.0f, 20.0f).withCentre ({ x, cy }));
                juce::Path rollerStroke;
                juce::PathStrokeType (0.9f).createStrokedPath (rollerStroke, roller);
                art.addPath (rollerStroke);
                art.addEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre ({ x, cy }));
            }
            engrave (g, art, ink.withAlpha (0.85f), 0.3f);

            const auto small = monoFont (7.0f, true);
            for (int head = 0; head < 3; ++head)
                engrave (g, textPathAt (juce::String (head + 1), small, { cx - 60.0f + float (head) * 60.0f, cy - 1.0f }), ink,
                         0.25f);
        }
    }

    //==========================================================================
    // The band under the heads is a separate, recessed plate of darker enamel.
    void drawHeadBand (juce::Graphics& g)
    {
        // Draws the band and its group titles. Being partly transparent, it has to be laid down
        // before the legends of the knobs on it.
        const juce::Rectangle<float> band (40.0f, 664.0f, 1200.0f, 174.0f);
        juce::Path bandPath;
        bandPath.addRoundedRectangle (band, 6.0f);

        {
            juce::Graphics::ScopedSaveState state (g);
            // Keeps both the tint and the wall's shadow inside the band.
            g.reduceClipRegion (bandPath);
            g.setColour (Palette::panelDeep.withAlpha (0.72f));
            g.fillPath (bandPath);

            // Recess: the upper-left inner wall throws a shadow onto the band.
            juce::Path outside;
            // The shadow is cast by the area around the band, not by the band: a rectangle 20
            // units larger on each side with the band cut out of it. The clip hides the outer
            // part, leaving just the shadow that falls inwards.
            outside.addRectangle (band.expanded (20.0f));
            outside.addPath (bandPath);
            // Switches to the even-odd rule, which turns the inner shape into a hole. With the
            // default winding rule the two shapes could merge into one solid block, and the
            // shadow's inner edge would be lost.
            outside.setUsingNonZeroWinding (false);
            castShadow (g, outside, 2.2f, 3.0f, 0.85f);
        }
        g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.7f), band.getTopLeft(),
                                                 juce::Colours::white.withAlpha (0.18f), band.getBottomRight(), false));
        g.strokePath (bandPath, juce::PathStrokeType (1.0f));

        // Each divider stands halfway between the neighbouring knobs of two groups: the first at
        // (308 + 430) / 2 = 369, the others at 687.5 and 1005.5. They have to follow if those
        // knobs move in Layout.
        const float dividers[] = { 369.0f, 687.5f, 1005.5f };
        for (float x : dividers)
            engraveLine (g, { x, band.getY() + 12.0f, x, band.getBottom() - 12.0f }, 0.9f);

        // The three head titles are centred on the middle knob of each group, and TAPE on the
        // midpoint of its pair, (1066 + 1168) / 2 = 1117.
        drawTitle (g, "HEAD 1", 210.0f, 681.0f, 140.0f);
        drawTitle (g, "HEAD 2", 528.0f, 681.0f, 140.0f);
        drawTitle (g, "HEAD 3", 847.0f, 681.0f, 140.0f);
        drawTitle (g, "TAPE", 1117.0f, 681.0f, 96.0f);
    }

    //==========================================================================
    void drawPanelStructure (juce::Graphics& g)
    {
        // The extra half unit reaches the picture's last pixel row: the image is 1709 pixels high,
        // which is 854.5 units at two pixels each.
        const float w = float (Layout::designWidth), h = float (Layout::designHeight) + 0.5f;

        // Broad falloff of the key light over the faceplate.
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.045f), 0.0f, 0.0f,
                                                 juce::Colours::black.withAlpha (0.16f), w, h, false));
        g.fillRect (0.0f, 0.0f, w, h);

        // The faceplate's folded edge.
        g.setColour (juce::Colours::white.withAlpha (0.14f));
        g.fillRect (0.0f, 0.0f, w, 1.2f);
        g.fillRect (0.0f, 0.0f, 1.2f, h);
        g.setColour (juce::Colours::black.withAlpha (0.55f));
        g.fillRect (0.0f, h - 1.5f, w, 1.5f);
        g.fillRect (w - 1.5f, 0.0f, 1.5f, h);

        // Dividers between the groups of the upper half.
        engraveLine (g, { 497.0f, 162.0f, 497.0f, 484.0f }, 0.9f);
        engraveLine (g, { 953.0f, 162.0f, 953.0f, 484.0f }, 0.9f);
        engraveLine (g, { 58.0f, 503.0f, 1222.0f, 503.0f }, 0.9f);

        drawTitle (g, "ECHO  &  REVERB", 725.0f, 147.0f, 200.0f);
        drawTitle (g, "OUTPUT", 1093.0f, 147.0f, 118.0f);
        drawTitle (g, "INPUT  &  HEAD SELECT", 268.0f, 147.0f, 200.0f);
        drawTitle (g, "TAPE CHARACTER", 688.0f, 522.0f, 288.0f);

        for (auto p : { juce::Point<float> (18.0f, 18.0f), juce::Point<float> (1262.0f, 18.0f),
                        juce::Point<float> (18.0f, 836.0f), juce::Point<float> (1262.0f, 836.0f) })
            drawScrew (g, p, 6.0f, 0.2f + p.x * 0.0007f + p.y * 0.0011f);

        // Small print along the lower edge.
        engrave (g,
                 textPath ("VELMOOR AUDIO", sansFont (6.0f, true), { 40.0f, 842.0f, 300.0f, 7.0f },
                           juce::Justification::centredLeft, 0.4f),
                 Palette::legendDim, 0.25f);
        engrave (g,
                 textPath ("MODEL KV-637  SER. 0637-0418", monoFont (6.4f, true), { 940.0f, 842.0f, 300.0f, 7.0f },
                           juce::Justification::centredRight, 0.05f),
                 Palette::legendDim, 0.25f);
    }
} // namespace

//==============================================================================
juce::Image makeBackground (bool powered)
{
    // Opaque: stored without an alpha channel.
    juce::Image image (juce::Image::RGB, 2560, 1709, true, juce::SoftwareImageType());
    {
        // The fill has its own scope so that this Graphics object is gone before the texture is
        // brushed onto the pixels. A second one is made for the drawing.
        juce::Graphics g (image);
        g.fillAll (Palette::panel);
    }
    // The grain goes onto the bare panel first, which leaves the print and plates above it
    // unscratched. The fixed seed makes both backgrounds start from the same grain.
    brushTexture (image, image.getBounds(), 2.4f, 0x70616e656cull);

    juce::Graphics g (image);
    // From here on coordinates are in editor units. The functions below count on this scale being
    // set.
    g.addTransform (juce::AffineTransform::scale (pixelScale));

    // The nameplate and band lie on top of the faceplate's shading, and the legends come after
    // both, or the band's tint would dim the print of the lower knobs.
    drawPanelStructure (g);
    drawNameplate (g);
    drawHeadBand (g);

    for (const auto& legend : knobLegends)
        drawKnobLegend (g, legend);
    drawModeLegends (g);
    drawSwitchLegends (g);
    // The meter alone depends on the power state; the rest of the two backgrounds is drawn by the
    // same calls.
    drawVuMeter (g, powered);

    return image;
}

} // namespace VLM::Art
