// The controller map until the System Exclusive code brings its own; remove
// this file when convert_midi_control_change is defined there.
#include "input/readmidi.h"

// Translates a MIDI controller number into the player's own event type and fills in the caller's
// event. It returns 1 when the event was written and 0 for a controller without a counterpart, in
// which case ev is untouched and must not be used. No player state is read, so the result depends
// on the arguments alone.
int convert_midi_control_change(mldn_struct*, int chn, int type, int val, midi_event* ev) {
    int t;
    switch (type) {
        case 0: t = ME_TONE_BANK_MSB; break;
        case 1: t = ME_MODULATION_WHEEL; break;
        case 2: t = ME_BREATH; break;
        case 4: t = ME_FOOT; break;
        case 5: t = ME_PORTAMENTO_TIME_MSB; break;
        case 6: t = ME_DATA_ENTRY_MSB; break;
        case 7: t = ME_MAINVOLUME; break;
        case 8: t = ME_BALANCE; break;
        case 10: t = ME_PAN; break;
        case 11: t = ME_EXPRESSION; break;
        // Controllers 32 to 63 carry the fine half of controllers 0 to 31. Just three have an
        // event here: 32 pairs with 0, 37 with 5 and 38 with 6.
        case 32: t = ME_TONE_BANK_LSB; break;
        case 37: t = ME_PORTAMENTO_TIME_LSB; break;
        case 38: t = ME_DATA_ENTRY_LSB; break;
        case 64: t = ME_SUSTAIN; break;
        case 65: t = ME_PORTAMENTO; break;
        case 66: t = ME_SOSTENUTO; break;
        case 67: t = ME_SOFT_PEDAL; break;
        case 68: t = ME_LEGATO_FOOTSWITCH; break;
        case 69: t = ME_HOLD2; break;
        case 71: t = ME_HARMONIC_CONTENT; break;
        case 72: t = ME_RELEASE_TIME; break;
        case 73: t = ME_ATTACK_TIME; break;
        case 74: t = ME_BRIGHTNESS; break;
        case 84: t = ME_PORTAMENTO_CONTROL; break;
        case 91: t = ME_REVERB_EFFECT; break;
        case 92: t = ME_TREMOLO_EFFECT; break;
        case 93: t = ME_CHORUS_EFFECT; break;
        case 94: t = ME_CELESTE_EFFECT; break;
        case 95: t = ME_PHASER_EFFECT; break;
        case 96: t = ME_RPN_INC; break;
        case 97: t = ME_RPN_DEC; break;
        case 98: t = ME_NRPN_LSB; break;
        case 99: t = ME_NRPN_MSB; break;
        case 100: t = ME_RPN_LSB; break;
        case 101: t = ME_RPN_MSB; break;
        case 120: t = ME_ALL_SOUNDS_OFF; break;
        case 121: t = ME_RESET_CONTROLLERS; break;
        case 123: t = ME_ALL_NOTES_OFF; break;
        case 126: t = ME_MONO; break;
        case 127: t = ME_POLY; break;
        default: return 0;
    }
    ev->type = static_cast<uint8_t>(t);
    ev->channel = static_cast<uint8_t>(chn);
    // Values above 127 are limited, so 130 is stored as 127. Only type, channel, a and b are set;
    // anything else in the event is left to the caller.
    ev->a = static_cast<uint8_t>(val > 127 ? 127 : val);
    ev->b = 0;
    return 1;
}
