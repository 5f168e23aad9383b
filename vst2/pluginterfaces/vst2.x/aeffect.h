// KV-637 VST 2 interface layer.
//
// JUCE includes this header (and aeffectx.h) inside its own namespace Vst2. It takes the
// reverse-engineered FST definitions and mends the two things a host relies on that FST
// leaves open:
//  - opcodes and speaker constants that FST has not numbered get their standard numbers,
//    so that a host sending the standard opcode reaches the handler JUCE wires to it;
//  - the speaker arrangement gets the standard fixed layout with room for 8 speakers
//    (FST declares a flexible array, which makes JUCE's hosting code write past the end
//    of the blocks it allocates with sizeof);
//  - the pin properties get the standard layout with its 48 reserved bytes at the end
//    (FST leaves them out, and JUCE's plug-in wrapper writes one byte past an 8-character
//    short label, which then lands beyond a host's pin properties on its stack).
#pragma once

// FST gives unnumbered names placeholder values. Rename them while FST's header is read,
// then declare the real names below with their standard values.
#define KV637_FST_RENAME(name) name##_fstPlaceholder

// While this macro is active, FST's own audioMasterIdle is read as audioMasterIdle_fstPlaceholder,
// which leaves the plain name free. The name is joined to its suffix without being expanded again,
// so the macro does not recurse. An opcode or speaker name needs three entries kept in step: the
// rename here, an undef after the include and a constant with its number.
#define audioMasterIdle KV637_FST_RENAME (audioMasterIdle)
#define audioMasterPinConnected KV637_FST_RENAME (audioMasterPinConnected)
#define audioMasterSetTime KV637_FST_RENAME (audioMasterSetTime)
#define audioMasterGetNumAutomatableParameters KV637_FST_RENAME (audioMasterGetNumAutomatableParameters)
#define audioMasterGetParameterQuantization KV637_FST_RENAME (audioMasterGetParameterQuantization)
#define audioMasterIOChanged KV637_FST_RENAME (audioMasterIOChanged)
#define audioMasterNeedIdle KV637_FST_RENAME (audioMasterNeedIdle)
#define audioMasterGetInputLatency KV637_FST_RENAME (audioMasterGetInputLatency)
#define audioMasterGetOutputLatency KV637_FST_RENAME (audioMasterGetOutputLatency)
#define audioMasterGetPreviousPlug KV637_FST_RENAME (audioMasterGetPreviousPlug)
#define audioMasterGetNextPlug KV637_FST_RENAME (audioMasterGetNextPlug)
#define audioMasterWillReplaceOrAccumulate KV637_FST_RENAME (audioMasterWillReplaceOrAccumulate)
#define audioMasterGetAutomationState KV637_FST_RENAME (audioMasterGetAutomationState)
#define audioMasterOfflineStart KV637_FST_RENAME (audioMasterOfflineStart)
#define audioMasterOfflineRead KV637_FST_RENAME (audioMasterOfflineRead)
#define audioMasterOfflineWrite KV637_FST_RENAME (audioMasterOfflineWrite)
#define audioMasterOfflineGetCurrentPass KV637_FST_RENAME (audioMasterOfflineGetCurrentPass)
#define audioMasterOfflineGetCurrentMetaPass KV637_FST_RENAME (audioMasterOfflineGetCurrentMetaPass)
#define audioMasterSetOutputSampleRate KV637_FST_RENAME (audioMasterSetOutputSampleRate)
#define audioMasterGetOutputSpeakerArrangement KV637_FST_RENAME (audioMasterGetOutputSpeakerArrangement)
#define audioMasterVendorSpecific KV637_FST_RENAME (audioMasterVendorSpecific)
#define audioMasterSetIcon KV637_FST_RENAME (audioMasterSetIcon)
#define audioMasterGetLanguage KV637_FST_RENAME (audioMasterGetLanguage)
#define audioMasterOpenWindow KV637_FST_RENAME (audioMasterOpenWindow)
#define audioMasterCloseWindow KV637_FST_RENAME (audioMasterCloseWindow)
#define audioMasterGetDirectory KV637_FST_RENAME (audioMasterGetDirectory)
#define audioMasterUpdateDisplay KV637_FST_RENAME (audioMasterUpdateDisplay)
#define audioMasterOpenFileSelector KV637_FST_RENAME (audioMasterOpenFileSelector)
#define audioMasterCloseFileSelector KV637_FST_RENAME (audioMasterCloseFileSelector)
#define audioMasterEditFile KV637_FST_RENAME (audioMasterEditFile)
#define audioMasterGetChunkFile KV637_FST_RENAME (audioMasterGetChunkFile)
#define audioMasterGetInputSpeakerArrangement KV637_FST_RENAME (audioMasterGetInputSpeakerArrangement)

// Dispatcher opcodes get the same treatment. Adding a name here without a constant below would
// leave it undeclared for code that uses it.
#define effEditDraw KV637_FST_RENAME (effEditDraw)
#define effEditMouse KV637_FST_RENAME (effEditMouse)
#define effEditTop KV637_FST_RENAME (effEditTop)
#define effEditSleep KV637_FST_RENAME (effEditSleep)
#define effConnectInput KV637_FST_RENAME (effConnectInput)
#define effConnectOutput KV637_FST_RENAME (effConnectOutput)
#define effSetBypass KV637_FST_RENAME (effSetBypass)
#define effGetTailSize KV637_FST_RENAME (effGetTailSize)
#define effIdle KV637_FST_RENAME (effIdle)
#define effKeysRequired KV637_FST_RENAME (effKeysRequired)
#define effBeginSetProgram KV637_FST_RENAME (effBeginSetProgram)
#define effEndSetProgram KV637_FST_RENAME (effEndSetProgram)
#define effGetNumMidiInputChannels KV637_FST_RENAME (effGetNumMidiInputChannels)
#define effGetNumMidiOutputChannels KV637_FST_RENAME (effGetNumMidiOutputChannels)

// Arrangement names follow. Names that are not listed, such as kSpeakerArr102, pass through the
// include untouched and keep FST's value.
#define kSpeakerArrStereoSurround KV637_FST_RENAME (kSpeakerArrStereoSurround)
#define kSpeakerArrStereoCenter KV637_FST_RENAME (kSpeakerArrStereoCenter)
#define kSpeakerArrStereoSide KV637_FST_RENAME (kSpeakerArrStereoSide)
#define kSpeakerArrStereoCLfe KV637_FST_RENAME (kSpeakerArrStereoCLfe)
#define kSpeakerArr30Cine KV637_FST_RENAME (kSpeakerArr30Cine)
#define kSpeakerArr30Music KV637_FST_RENAME (kSpeakerArr30Music)
#define kSpeakerArr31Cine KV637_FST_RENAME (kSpeakerArr31Cine)
#define kSpeakerArr31Music KV637_FST_RENAME (kSpeakerArr31Music)
#define kSpeakerArr40Cine KV637_FST_RENAME (kSpeakerArr40Cine)
#define kSpeakerArr40Music KV637_FST_RENAME (kSpeakerArr40Music)
#define kSpeakerArr41Cine KV637_FST_RENAME (kSpeakerArr41Cine)
#define kSpeakerArr41Music KV637_FST_RENAME (kSpeakerArr41Music)
#define kSpeakerArr50 KV637_FST_RENAME (kSpeakerArr50)
#define kSpeakerArr51 KV637_FST_RENAME (kSpeakerArr51)
#define kSpeakerArr60Cine KV637_FST_RENAME (kSpeakerArr60Cine)
#define kSpeakerArr60Music KV637_FST_RENAME (kSpeakerArr60Music)
#define kSpeakerArr61Cine KV637_FST_RENAME (kSpeakerArr61Cine)
#define kSpeakerArr61Music KV637_FST_RENAME (kSpeakerArr61Music)
#define kSpeakerArr70Cine KV637_FST_RENAME (kSpeakerArr70Cine)
#define kSpeakerArr70Music KV637_FST_RENAME (kSpeakerArr70Music)
#define kSpeakerArr71Cine KV637_FST_RENAME (kSpeakerArr71Cine)
#define kSpeakerArr71Music KV637_FST_RENAME (kSpeakerArr71Music)
#define kSpeakerArr80Cine KV637_FST_RENAME (kSpeakerArr80Cine)
#define kSpeakerArr80Music KV637_FST_RENAME (kSpeakerArr80Music)
#define kSpeakerArr81Cine KV637_FST_RENAME (kSpeakerArr81Cine)
#define kSpeakerArr81Music KV637_FST_RENAME (kSpeakerArr81Music)
// From here on the names stand for single speakers, not arrangements; their constants below are
// plain ints instead of an FST type.
#define kSpeakerC KV637_FST_RENAME (kSpeakerC)
#define kSpeakerLfe KV637_FST_RENAME (kSpeakerLfe)
#define kSpeakerLs KV637_FST_RENAME (kSpeakerLs)
#define kSpeakerRs KV637_FST_RENAME (kSpeakerRs)
#define kSpeakerLc KV637_FST_RENAME (kSpeakerLc)
#define kSpeakerRc KV637_FST_RENAME (kSpeakerRc)
#define kSpeakerS KV637_FST_RENAME (kSpeakerS)
#define kSpeakerSl KV637_FST_RENAME (kSpeakerSl)
#define kSpeakerSr KV637_FST_RENAME (kSpeakerSr)
#define kSpeakerTm KV637_FST_RENAME (kSpeakerTm)
#define kSpeakerTfl KV637_FST_RENAME (kSpeakerTfl)
#define kSpeakerTfc KV637_FST_RENAME (kSpeakerTfc)
#define kSpeakerTfr KV637_FST_RENAME (kSpeakerTfr)
#define kSpeakerTrl KV637_FST_RENAME (kSpeakerTrl)
#define kSpeakerTrc KV637_FST_RENAME (kSpeakerTrc)
#define kSpeakerTrr KV637_FST_RENAME (kSpeakerTrr)
#define kSpeakerLfe2 KV637_FST_RENAME (kSpeakerLfe2)
#define kSpeakerUndefined KV637_FST_RENAME (kSpeakerUndefined)
// Renamed so that code sees the lengths declared below, whatever FST sets for these names.
#define kVstMaxProductStrLen KV637_FST_RENAME (kVstMaxProductStrLen)
#define kVstMaxVendorStrLen KV637_FST_RENAME (kVstMaxVendorStrLen)

// FST's flexible-array arrangement is kept under another name; the standard one follows.
#define VstSpeakerArrangement KV637_FST_RENAME (VstSpeakerArrangement)
// This one is a type, so the rename has a further effect: FST declarations that mention it refer
// to VstPinProperties_fstPlaceholder. The struct below is a separate type, and a pointer to one
// does not become a pointer to the other without a cast.
#define VstPinProperties KV637_FST_RENAME (VstPinProperties)

// These switches, like the renames above, act on the text of fst.h and so have to stand before the
// include. VstInt32 and VstSpeakerProperties, which the structs below are built from, are not
// declared here and must come out of that header.
#define FST2VST 1
#define FST_DONT_DEPRECATE_UNKNOWN 1
#include <fst/fst.h>

#undef audioMasterIdle
#undef audioMasterPinConnected
#undef audioMasterSetTime
#undef audioMasterGetNumAutomatableParameters
#undef audioMasterGetParameterQuantization
#undef audioMasterIOChanged
#undef audioMasterNeedIdle
#undef audioMasterGetInputLatency
#undef audioMasterGetOutputLatency
#undef audioMasterGetPreviousPlug
#undef audioMasterGetNextPlug
#undef audioMasterWillReplaceOrAccumulate
#undef audioMasterGetAutomationState
#undef audioMasterOfflineStart
#undef audioMasterOfflineRead
#undef audioMasterOfflineWrite
#undef audioMasterOfflineGetCurrentPass
#undef audioMasterOfflineGetCurrentMetaPass
#undef audioMasterSetOutputSampleRate
#undef audioMasterGetOutputSpeakerArrangement
#undef audioMasterVendorSpecific
#undef audioMasterSetIcon
#undef audioMasterGetLanguage
#undef audioMasterOpenWindow
#undef audioMasterCloseWindow
#undef audioMasterGetDirectory
#undef audioMasterUpdateDisplay
#undef audioMasterOpenFileSelector
#undef audioMasterCloseFileSelector
#undef audioMasterEditFile
#undef audioMasterGetChunkFile
#undef audioMasterGetInputSpeakerArrangement
#undef effEditDraw
#undef effEditMouse
#undef effEditTop
#undef effEditSleep
#undef effConnectInput
#undef effConnectOutput
#undef effSetBypass
#undef effGetTailSize
#undef effIdle
#undef effKeysRequired
#undef effBeginSetProgram
#undef effEndSetProgram
#undef effGetNumMidiInputChannels
#undef effGetNumMidiOutputChannels
#undef kSpeakerArrStereoSurround
#undef kSpeakerArrStereoCenter
#undef kSpeakerArrStereoSide
#undef kSpeakerArrStereoCLfe
#undef kSpeakerArr30Cine
#undef kSpeakerArr30Music
#undef kSpeakerArr31Cine
#undef kSpeakerArr31Music
#undef kSpeakerArr40Cine
#undef kSpeakerArr40Music
#undef kSpeakerArr41Cine
#undef kSpeakerArr41Music
#undef kSpeakerArr50
#undef kSpeakerArr51
#undef kSpeakerArr60Cine
#undef kSpeakerArr60Music
#undef kSpeakerArr61Cine
#undef kSpeakerArr61Music
#undef kSpeakerArr70Cine
#undef kSpeakerArr70Music
#undef kSpeakerArr71Cine
#undef kSpeakerArr71Music
#undef kSpeakerArr80Cine
#undef kSpeakerArr80Music
#undef kSpeakerArr81Cine
#undef kSpeakerArr81Music
#undef kSpeakerC
#undef kSpeakerLfe
#undef kSpeakerLs
#undef kSpeakerRs
#undef kSpeakerLc
#undef kSpeakerRc
#undef kSpeakerS
#undef kSpeakerSl
#undef kSpeakerSr
#undef kSpeakerTm
#undef kSpeakerTfl
#undef kSpeakerTfc
#undef kSpeakerTfr
#undef kSpeakerTrl
#undef kSpeakerTrc
#undef kSpeakerTrr
#undef kSpeakerLfe2
#undef kSpeakerUndefined
#undef kVstMaxProductStrLen
#undef kVstMaxVendorStrLen
#undef VstSpeakerArrangement
#undef VstPinProperties

// Host callback opcodes, standard numbering.
constexpr t_fstHostOpcode audioMasterIdle = (t_fstHostOpcode) 3;
// Each value is written out, so the order of the lines carries no meaning and a line can be added
// without shifting the others. The cast gives the number the type FST uses for host opcodes, and
// constexpr lets the names serve as case labels.
constexpr t_fstHostOpcode audioMasterPinConnected = (t_fstHostOpcode) 4;
// Jumps such as the one from 4 to 9 must not be closed up. The numbers pass between a host and a
// plug-in that were built separately, so a shifted value would reach the wrong handler.
constexpr t_fstHostOpcode audioMasterSetTime = (t_fstHostOpcode) 9;
constexpr t_fstHostOpcode audioMasterGetNumAutomatableParameters = (t_fstHostOpcode) 11;
constexpr t_fstHostOpcode audioMasterGetParameterQuantization = (t_fstHostOpcode) 12;
constexpr t_fstHostOpcode audioMasterIOChanged = (t_fstHostOpcode) 13;
constexpr t_fstHostOpcode audioMasterNeedIdle = (t_fstHostOpcode) 14;
constexpr t_fstHostOpcode audioMasterGetInputLatency = (t_fstHostOpcode) 18;
constexpr t_fstHostOpcode audioMasterGetOutputLatency = (t_fstHostOpcode) 19;
constexpr t_fstHostOpcode audioMasterGetPreviousPlug = (t_fstHostOpcode) 20;
constexpr t_fstHostOpcode audioMasterGetNextPlug = (t_fstHostOpcode) 21;
constexpr t_fstHostOpcode audioMasterWillReplaceOrAccumulate = (t_fstHostOpcode) 22;
// The number before this one, 23, has no constant here; a name for it would have to come from FST,
// as for the other gaps in the list.
constexpr t_fstHostOpcode audioMasterGetAutomationState = (t_fstHostOpcode) 24;
constexpr t_fstHostOpcode audioMasterOfflineStart = (t_fstHostOpcode) 25;
constexpr t_fstHostOpcode audioMasterOfflineRead = (t_fstHostOpcode) 26;
constexpr t_fstHostOpcode audioMasterOfflineWrite = (t_fstHostOpcode) 27;
constexpr t_fstHostOpcode audioMasterOfflineGetCurrentPass = (t_fstHostOpcode) 28;
constexpr t_fstHostOpcode audioMasterOfflineGetCurrentMetaPass = (t_fstHostOpcode) 29;
constexpr t_fstHostOpcode audioMasterSetOutputSampleRate = (t_fstHostOpcode) 30;
constexpr t_fstHostOpcode audioMasterGetOutputSpeakerArrangement = (t_fstHostOpcode) 31;
constexpr t_fstHostOpcode audioMasterVendorSpecific = (t_fstHostOpcode) 35;
constexpr t_fstHostOpcode audioMasterSetIcon = (t_fstHostOpcode) 36;
constexpr t_fstHostOpcode audioMasterGetLanguage = (t_fstHostOpcode) 38;
constexpr t_fstHostOpcode audioMasterOpenWindow = (t_fstHostOpcode) 39;
constexpr t_fstHostOpcode audioMasterCloseWindow = (t_fstHostOpcode) 40;
constexpr t_fstHostOpcode audioMasterGetDirectory = (t_fstHostOpcode) 41;
constexpr t_fstHostOpcode audioMasterUpdateDisplay = (t_fstHostOpcode) 42;
constexpr t_fstHostOpcode audioMasterOpenFileSelector = (t_fstHostOpcode) 45;
constexpr t_fstHostOpcode audioMasterCloseFileSelector = (t_fstHostOpcode) 46;
constexpr t_fstHostOpcode audioMasterEditFile = (t_fstHostOpcode) 47;
constexpr t_fstHostOpcode audioMasterGetChunkFile = (t_fstHostOpcode) 48;
// The last of 32 host opcodes, as many as are renamed at the top. The other groups match in the
// same way, with 14 dispatcher opcodes, 26 arrangements and 18 speakers; a difference means that a
// rename or a constant was forgotten.
constexpr t_fstHostOpcode audioMasterGetInputSpeakerArrangement = (t_fstHostOpcode) 49;

// Effect dispatcher opcodes, standard numbering.
constexpr t_fstPluginOpcode effEditDraw = (t_fstPluginOpcode) 16;
// These travel the other way, from the host to the plug-in's dispatcher.
constexpr t_fstPluginOpcode effEditMouse = (t_fstPluginOpcode) 17;
// 20 is also the value of audioMasterGetPreviousPlug. The two do not clash, because host callback
// and dispatcher are different functions with different opcode types.
constexpr t_fstPluginOpcode effEditTop = (t_fstPluginOpcode) 20;
constexpr t_fstPluginOpcode effEditSleep = (t_fstPluginOpcode) 21;
constexpr t_fstPluginOpcode effConnectInput = (t_fstPluginOpcode) 31;
constexpr t_fstPluginOpcode effConnectOutput = (t_fstPluginOpcode) 32;
constexpr t_fstPluginOpcode effSetBypass = (t_fstPluginOpcode) 44;
// If this name kept a placeholder value, a host sending 52 would find no matching case in code
// that switches on the name.
constexpr t_fstPluginOpcode effGetTailSize = (t_fstPluginOpcode) 52;
constexpr t_fstPluginOpcode effIdle = (t_fstPluginOpcode) 53;
constexpr t_fstPluginOpcode effKeysRequired = (t_fstPluginOpcode) 57;
// 67 and the 68 below bracket a program change, around effSetProgram. selectProgram in
// kv637-render sends effSetProgram without them.
constexpr t_fstPluginOpcode effBeginSetProgram = (t_fstPluginOpcode) 67;
constexpr t_fstPluginOpcode effEndSetProgram = (t_fstPluginOpcode) 68;
constexpr t_fstPluginOpcode effGetNumMidiInputChannels = (t_fstPluginOpcode) 78;
constexpr t_fstPluginOpcode effGetNumMidiOutputChannels = (t_fstPluginOpcode) 79;

// Speaker arrangement types, standard numbering (kSpeakerArr102 = 28 comes from FST).
constexpr t_fstSpeakerArrangementType kSpeakerArrStereoSurround = (t_fstSpeakerArrangementType) 2;
// The arrangement values run from 2 to 27 without a gap and meet kSpeakerArr102 at 28, so a
// repeated or missing number here is a mistake.
constexpr t_fstSpeakerArrangementType kSpeakerArrStereoCenter = (t_fstSpeakerArrangementType) 3;
constexpr t_fstSpeakerArrangementType kSpeakerArrStereoSide = (t_fstSpeakerArrangementType) 4;
constexpr t_fstSpeakerArrangementType kSpeakerArrStereoCLfe = (t_fstSpeakerArrangementType) 5;
constexpr t_fstSpeakerArrangementType kSpeakerArr30Cine = (t_fstSpeakerArrangementType) 6;
// The Cine and Music forms of a layout have the same number of channels but different speakers,
// here three channels each. A channel count alone therefore does not settle the type.
constexpr t_fstSpeakerArrangementType kSpeakerArr30Music = (t_fstSpeakerArrangementType) 7;
constexpr t_fstSpeakerArrangementType kSpeakerArr31Cine = (t_fstSpeakerArrangementType) 8;
constexpr t_fstSpeakerArrangementType kSpeakerArr31Music = (t_fstSpeakerArrangementType) 9;
constexpr t_fstSpeakerArrangementType kSpeakerArr40Cine = (t_fstSpeakerArrangementType) 10;
constexpr t_fstSpeakerArrangementType kSpeakerArr40Music = (t_fstSpeakerArrangementType) 11;
constexpr t_fstSpeakerArrangementType kSpeakerArr41Cine = (t_fstSpeakerArrangementType) 12;
constexpr t_fstSpeakerArrangementType kSpeakerArr41Music = (t_fstSpeakerArrangementType) 13;
// 14 and 15 are not a Cine and Music pair. The pattern of even numbers for Cine and odd ones for
// Music, which starts at 6, goes on from 16.
constexpr t_fstSpeakerArrangementType kSpeakerArr50 = (t_fstSpeakerArrangementType) 14;
constexpr t_fstSpeakerArrangementType kSpeakerArr51 = (t_fstSpeakerArrangementType) 15;
constexpr t_fstSpeakerArrangementType kSpeakerArr60Cine = (t_fstSpeakerArrangementType) 16;
constexpr t_fstSpeakerArrangementType kSpeakerArr60Music = (t_fstSpeakerArrangementType) 17;
constexpr t_fstSpeakerArrangementType kSpeakerArr61Cine = (t_fstSpeakerArrangementType) 18;
constexpr t_fstSpeakerArrangementType kSpeakerArr61Music = (t_fstSpeakerArrangementType) 19;
constexpr t_fstSpeakerArrangementType kSpeakerArr70Cine = (t_fstSpeakerArrangementType) 20;
constexpr t_fstSpeakerArrangementType kSpeakerArr70Music = (t_fstSpeakerArrangementType) 21;
constexpr t_fstSpeakerArrangementType kSpeakerArr71Cine = (t_fstSpeakerArrangementType) 22;
constexpr t_fstSpeakerArrangementType kSpeakerArr71Music = (t_fstSpeakerArrangementType) 23;
constexpr t_fstSpeakerArrangementType kSpeakerArr80Cine = (t_fstSpeakerArrangementType) 24;
constexpr t_fstSpeakerArrangementType kSpeakerArr80Music = (t_fstSpeakerArrangementType) 25;
constexpr t_fstSpeakerArrangementType kSpeakerArr81Cine = (t_fstSpeakerArrangementType) 26;
constexpr t_fstSpeakerArrangementType kSpeakerArr81Music = (t_fstSpeakerArrangementType) 27;

// Speaker types, standard numbering.
constexpr int kSpeakerC = (int) 3;
// Speaker types are consecutive numbers and not bit flags: 3 is kSpeakerC, not a combination of 1
// and 2, so they cannot be joined with a bitwise or.
constexpr int kSpeakerLfe = (int) 4;
constexpr int kSpeakerLs = (int) 5;
constexpr int kSpeakerRs = (int) 6;
constexpr int kSpeakerLc = (int) 7;
constexpr int kSpeakerRc = (int) 8;
constexpr int kSpeakerS = (int) 9;
constexpr int kSpeakerSl = (int) 10;
constexpr int kSpeakerSr = (int) 11;
constexpr int kSpeakerTm = (int) 12;
constexpr int kSpeakerTfl = (int) 13;
constexpr int kSpeakerTfc = (int) 14;
constexpr int kSpeakerTfr = (int) 15;
constexpr int kSpeakerTrl = (int) 16;
constexpr int kSpeakerTrc = (int) 17;
constexpr int kSpeakerTrr = (int) 18;
constexpr int kSpeakerLfe2 = (int) 19;
// The largest signed 32-bit value, 2 to the power of 31 minus 1. It lies far from the run of 3 to
// 19 above and still fits a VstInt32 field.
constexpr int kSpeakerUndefined = (int) 2147483647;

// Host and plug-in exchange vendor and product strings in 64-byte buffers.
constexpr int kVstMaxProductStrLen = 64;
// A C string in such a buffer has 63 usable characters, since the terminating zero takes one;
// longer names have to be cut by whoever fills it.
constexpr int kVstMaxVendorStrLen = 64;

// The standard arrangement: a fixed block with room for 8 speakers, so that
// sizeof (VstSpeakerArrangement) is the size every host and plug-in allocates.
struct VstSpeakerArrangement
{
    // Holds one of the kSpeakerArr values. The field is a 32-bit integer and not the FST type, so
    // the layout does not depend on the size a compiler gives that type.
    VstInt32 type;
    // How many entries of speakers are in use. Up to 8 fit the struct; a block for more has to be
    // allocated larger than sizeof, by one VstSpeakerProperties for each further channel.
    VstInt32 numChannels;
    // Embedded and not pointed to, so copying or zeroing sizeof bytes covers the two header fields
    // and all 8 entries.
    VstSpeakerProperties speakers[8];
};

// The standard pin properties: 128 bytes, the size a host allocates for one pin.
struct VstPinProperties
{
    // The order and sizes of these members are the contract with hosts built elsewhere: label
    // starts at byte 0, flags at 64, arrangementType at 68, shortLabel at 72 and future at 80.
    // None can be moved or resized alone.
    char label[64];
    VstInt32 flags;
    // Takes a kSpeakerArr value as a plain number, like the type field of VstSpeakerArrangement.
    VstInt32 arrangementType;
    // Room for 7 characters and the terminating zero. An 8-character label puts its zero at byte
    // 80, the first byte of future, which is still inside the struct.
    char shortLabel[8];
    // Not spare space that could be trimmed: it takes that stray zero and brings the size to 64 +
    // 4 + 4 + 8 + 48 = 128.
    char future[48];
};

// Stops the build if padding, a changed member or another width of VstInt32 alters the size. It
// tests the total alone, so swapping flags and arrangementType would still pass.
static_assert (sizeof (VstPinProperties) == 128, "the standard pin properties are 128 bytes");
