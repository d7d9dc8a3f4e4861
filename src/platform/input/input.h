#pragma once
// Input: the desktop's mouse and keyboard as the game reads them in a frame. A source (the
// desktop window, or a script in tests and tools) reports each frame's state at the start of the
// frame; the edges (pressed or released in this frame) are between two frames. The axes:
//   "Mouse X", "Mouse Y"     mouse motion of this frame, 0.1 per pixel (up and right positive)
//   "Mouse ScrollWheel"      wheel motion of this frame, 0.1 per notch (away from the user positive)
// Mouse positions are in pixels from the bottom-left corner of the window.
#include "platform/engine/world.h"
#include "platform/math/math.h"

#include <cstdint>
#include <memory>
#include <map>
#include <set>
#include <string>

namespace engine {

// Keys: letters and digits by their lower-case character ('a', '1'), the rest named here.
using KeyCode = int;
namespace keys {
inline constexpr KeyCode Escape = 27;
inline constexpr KeyCode Space = ' ';
inline constexpr KeyCode Return = 13;
inline constexpr KeyCode Tab = 9;
inline constexpr KeyCode Backspace = 8;
inline constexpr KeyCode Up = 273;
inline constexpr KeyCode Down = 274;
inline constexpr KeyCode Right = 275;
inline constexpr KeyCode Left = 276;
inline constexpr KeyCode LeftShift = 304;
inline constexpr KeyCode LeftControl = 306;
inline constexpr KeyCode F1 = 282;
}  // namespace keys

enum class MouseButton { Left = 0, Right = 1, Middle = 2 };

// One frame of input as a source reports it.
struct InputFrame {
  Vec2 mousePosition{0.f};  // pixels from the bottom-left corner
  Vec2 mouseDelta{0.f};     // pixels moved in this frame (right, up)
  Vec2 dragDelta{0.f};      // the part of mouseDelta moved while the right button was down
  float wheel = 0.f;        // notches in this frame
  uint32_t mouseButtons = 0;  // bit i: MouseButton i held
  // Where the pointer was (pixels from the bottom-left corner) when button i last went down, in
  // the order of events: a press followed by a move within one frame was made here.
  Vec2 pressPosition[3]{};
  std::set<KeyCode> keys;     // held keys
  // Presses of each key in this frame: two taps within one frame, or a tap while the previous
  // one is still held for the frames it lasts, are two presses.
  std::map<KeyCode, int> keyPresses;
  Vec2 screenSize{1280.f, 720.f};
  bool mousePresent = true;
};

class InputSource {
 public:
  virtual ~InputSource() = default;
  // The state of the frame that begins now.
  virtual void Read(InputFrame& frame) = 0;
};

// A source that reports what a test or tool sets; motion and wheel count for one frame only.
class ScriptedInput : public InputSource {
 public:
  InputFrame next;
  void Read(InputFrame& frame) override;
};

class Input : public WorldSystem {
 public:
  static constexpr SystemOrder kSystemOrder = SystemOrder::kWindow;
  // The world's input, added on first use with a ScriptedInput source.
  static Input& Of(World& world);
  Input();

  float GetAxis(const std::string& name) const;
  bool GetMouseButton(MouseButton b) const { return Held(current_.mouseButtons, b); }
  bool GetMouseButtonDown(MouseButton b) const { return Held(current_.mouseButtons, b) && !Held(previous_.mouseButtons, b); }
  bool GetMouseButtonUp(MouseButton b) const { return !Held(current_.mouseButtons, b) && Held(previous_.mouseButtons, b); }
  bool GetKey(KeyCode k) const { return current_.keys.count(k) > 0; }
  bool GetKeyDown(KeyCode k) const { return current_.keys.count(k) && !previous_.keys.count(k); }
  bool GetKeyUp(KeyCode k) const { return !current_.keys.count(k) && previous_.keys.count(k); }
  Vec2 mousePosition() const { return current_.mousePosition; }
  bool mousePresent() const { return current_.mousePresent; }
  Vec2 screenSize() const { return current_.screenSize; }
  const InputFrame& frame() const { return current_; }

  InputSource& source() { return *source_; }
  void SetSource(std::unique_ptr<InputSource> source);
  // The scripted source, when it is the one in use.
  ScriptedInput* scripted() { return dynamic_cast<ScriptedInput*>(source_.get()); }

  // Reads the source (done at the start of every frame).
  void Poll();
  void BeginFrame(World&) override { Poll(); }

 private:
  static bool Held(uint32_t bits, MouseButton b) { return (bits >> static_cast<int>(b)) & 1u; }
  std::unique_ptr<InputSource> source_;
  InputFrame current_, previous_;
};

}  // namespace engine
