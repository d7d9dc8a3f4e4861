#pragma once
// The game's built-in sounds, made from a few lines of synthesis rather than shipped as files:
// a wooden knock for a snap, a swish for a slice, a lower knock for an undo and a soft tick for a
// menu choice. Each is mono at 44.1 kHz, at most a third of a second, and starts and ends at
// zero so that it never clicks.
#include "platform/audio/audio_clip.h"

namespace engine {

AudioClipPtr MakeSnapSound();   // "snap"
AudioClipPtr MakeSliceSound();  // "slice"
AudioClipPtr MakeUndoSound();   // "undo"
AudioClipPtr MakeMenuSound();   // "menu"

}  // namespace engine
