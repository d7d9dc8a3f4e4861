// The desktop platform. Sections: SDL set-up (the window and its surface, the presenter);
// backends (and the controls key); opening; events; simulated events.
#include "platform/desktop/desktop_platform.h"

#include "platform/audio/audio_system.h"
#include "platform/desktop/desktop_hands.h"
#include "platform/desktop/sdl_audio_backend.h"
#include "platform/desktop/x11_window_watch.h"
#include "platform/engine/node.h"
#include "platform/gl/gl_render_backend.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "platform/text/label.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/vr_runtime.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <cstring>

// Builds with LeakSanitizer only. SDL closes its D-Bus connections but leaves dbus_shutdown() to
// the application, so libdbus's own globals outlive the last reference to them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

namespace engine {

// ------------------------------------------------------------------------------ SDL set-up

namespace {
// Mesa's GL driver keeps blocks in its own globals until the process ends, and SDL unloads the
// driver when video closes: from then on LeakSanitizer finds the blocks unreachable and reports
// them, with no module left to suppress them by. Under the sanitizers the driver stays loaded
// (as if opened RTLD_NODELETE), so that a leak report is ours.
void KeepGlDriverLoadedForLeakChecks() {
#if defined(__SANITIZE_ADDRESS__)
  // dl_iterate_phdr calls the lambda for each module loaded at this moment, so this has an effect
  // only once SDL has brought the GL driver in.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        // RTLD_NOLOAD loads nothing new: it finds the module already in memory and adds
        // RTLD_NODELETE to it, which outlasts SDL's own dlclose.
        if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
          dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);  // never closed
        // Zero lets the walk go on to the next module; any other value would end it.
        return 0;
      },
      nullptr);
#endif
}
}  // namespace

struct DesktopPlatform::Sdl {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  SDL_GameController* pad = nullptr;
  ~Sdl() {
    if (pad) SDL_GameControllerClose(pad);
    if (context) SDL_GL_DeleteContext(context);
    if (window) SDL_DestroyWindow(window);
    StopWatchingX11Window();
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS);
  }
};

namespace {

// The window's mouse and keyboard as the Input system reads them.
class PlatformInput : public InputSource {
 public:
  explicit PlatformInput(DesktopPlatform& p) : platform_(p) {}
  // Pumps before copying, so the frame is current even if nothing else has read the events yet; if
  // something has, Pump returns at once and the copy is the same.
  void Read(InputFrame& frame) override {
    platform_.Pump();
    frame = platform_.inputFrame();
  }

 private:
  DesktopPlatform& platform_;
};

// Keeps the controls key in front of the main camera, low in the view, on a dark plate; F1 shows
// and hides it.
class ControlsKey : public Component {
 public:
  Ref<Label> label;
  Ref<Node> plate;
  void LateUpdate() override {
    auto* input = world().GetSystem<Input>();
    if (input && input->GetKeyDown(keys::F1) && label) {
      label->SetEnabled(!label->enabled());
      if (plate) plate->SetActive(label->enabled());
    }
    Node* cam = CameraRig::MainCameraNode(world());
    if (!cam) return;
    node().SetPose(cam->position() + cam->rotation() * Vec3(0.f, -0.58f, 1.2f), cam->rotation());
  }
};

// Returns -1 for keys the game has no code for, which Pump then ignores. SDL gives keys without a
// character, such as the arrows, codes far above 127, so they need their own cases: 'z' comes
// through as 122, while F2 gives -1.
KeyCode KeyOf(SDL_Keycode k) {
  switch (k) {
    case SDLK_UP: return keys::Up;
    case SDLK_DOWN: return keys::Down;
    case SDLK_LEFT: return keys::Left;
    case SDLK_RIGHT: return keys::Right;
    case SDLK_LSHIFT: return keys::LeftShift;
    case SDLK_LCTRL: return keys::LeftControl;
    case SDLK_F1: return keys::F1;
    default: break;
  }
  // Letters, digits, punctuation, Escape, Space, Return, Tab and Backspace are their characters.
  return k >= 0 && k < 128 ? static_cast<KeyCode>(k) : -1;
}

// The way back from KeyOf, used for simulated keys. Each case here must mirror one there, or a
// simulated key would not survive the round trip through the event queue.
SDL_Keycode SdlKeyOf(KeyCode k) {
  switch (k) {
    case keys::Up: return SDLK_UP;
    case keys::Down: return SDLK_DOWN;
    case keys::Left: return SDLK_LEFT;
    case keys::Right: return SDLK_RIGHT;
    case keys::LeftShift: return SDLK_LSHIFT;
    case keys::LeftControl: return SDLK_LCTRL;
    case keys::F1: return SDLK_F1;
    default: return static_cast<SDL_Keycode>(k);
  }
}

}  // namespace

// Looks at the environment only and connects to nothing; a variable that is set but empty counts
// as absent.
bool DesktopPlatform::DisplayAvailable() {
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(var); v && *v) return true;
  return false;
}

// The SDL window (hidden for an offscreen surface) with its OpenGL ES 3.0 context, made current;
// nullptr with the reason in `why`.
std::unique_ptr<DesktopPlatform::Sdl> DesktopPlatform::OpenSurface(const DesktopOptions& options, std::string& why) {
  const bool offscreen = options.surface == DesktopOptions::Surface::Offscreen;
  // Offscreen: SDL's offscreen driver makes an EGL surface that needs no display.
  // Offscreen wins over a driver named in the environment; a window takes the environment's or
  // SDL's own choice.
  if (offscreen)
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
  else
    SDL_ResetHint(SDL_HINT_VIDEODRIVER);
  // SDL's own handlers turn SIGINT and SIGTERM into its quit event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, options.signalsClose && !offscreen ? "0" : "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    why = std::string("SDL cannot start its video: ") + SDL_GetError();
    return nullptr;
  }
  SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
  auto sdl = std::make_unique<Sdl>();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  Uint32 flags = SDL_WINDOW_OPENGL | (offscreen ? SDL_WINDOW_HIDDEN : SDL_WINDOW_RESIZABLE);
  sdl->window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options.width,
                                 options.height, flags);
  if (!sdl->window) {
    why = std::string("SDL cannot open a window: ") + SDL_GetError();
    return nullptr;
  }
  sdl->context = SDL_GL_CreateContext(sdl->window);
  if (!sdl->context) {
    why = std::string("no OpenGL ES 3.0 context: ") + SDL_GetError();
    return nullptr;
  }
  SDL_GL_MakeCurrent(sdl->window, sdl->context);
  KeepGlDriverLoadedForLeakChecks();
  if (!offscreen) {
    SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);
    WatchX11WindowForDestruction(sdl->window);
  }
  return sdl;
}

// The window shows each frame the renderer has drawn: the screen's view filling it, the capture
// camera's view (when there is one) a quarter of the window wide in the lower right corner.
void DesktopPlatform::Present(gl::GlRenderBackend& renderer) {
  renderer.presenter = [window = sdl_->window](gl::GlRenderBackend& r) {
    if (X11WindowDestroyed()) return;  // nothing left to show it in
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, r.framebuffer());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, r.width(), r.height(), 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    if (r.secondViewDrawn()) {
      const int iw = w / 4, ih = iw * r.secondViewHeight() / std::max(1, r.secondViewWidth());
      glBindFramebuffer(GL_READ_FRAMEBUFFER, r.secondViewFramebuffer());
      glBlitFramebuffer(0, 0, r.secondViewWidth(), r.secondViewHeight(), w - iw - 8, 8, w - 8, 8 + ih,
                        GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    SDL_GL_SwapWindow(window);
  };
}

// ------------------------------------------------------------------------------ backends

void DesktopPlatform::InstallBackends(std::unique_ptr<gl::GlRenderBackend> renderer) {
  world_.RequireSystem<RenderSystem>().SetBackend(std::move(renderer));
  Input::Of(world_).SetSource(std::make_unique<PlatformInput>(*this));
  if (options_.hands) VrRuntime::Of(world_).SetBackend(std::make_unique<DesktopHands>(world_, *this));
  if (!options_.audio) return;
  auto audio = std::make_unique<SdlAudioBackend>();
  if (audio->ok()) {
    AudioSystem::Of(world_).SetBackend(std::move(audio));
    audioDevice_ = true;
  } else {
    world_.log().Warning("[Desktop] No audio device: the game plays without sound");
  }
}

namespace {

// The controls on screen: a label on a dark translucent plate just behind the text, so that it
// reads on any background; ControlsKey keeps it in view.
void CreateControlsKey(World& world) {
  Node* key = world.CreateNode("DesktopControlsKey");
  key->layer = layers::kUI;
  world.scenes().DontDestroyOnLoad(*key);
  auto* label = key->AddComponent<Label>();
  label->text = DesktopHands::ControlsText();
  label->fontSize = 0.03f;
  label->layoutWidth = 1.65f;
  label->color = Vec4(1.f, 1.f, 1.f, 0.95f);
  Node* plate = world.CreateNode("Plate", key);
  plate->layer = layers::kUI;
  plate->SetLocalPosition(Vec3(0.f, 0.f, 0.003f));
  auto mesh = std::make_shared<Mesh>("ControlsPlate");
  const float w = 0.86f, h = 0.08f;
  mesh->SetVertices({{-w, -h, 0.f}, {w, -h, 0.f}, {-w, h, 0.f}, {w, h, 0.f}});
  mesh->SetNormals(std::vector<Vec3>(4, Vec3(0.f, 0.f, -1.f)));
  mesh->SetSubMeshCount(1);
  mesh->SetTriangles({0, 2, 1, 2, 3, 1}, 0);
  auto material = std::make_shared<Material>();
  material->name = "ControlsPlate";
  material->SetColor(Material::kColor, Vec4(0.f, 0.f, 0.f, 0.55f));
  material->SetFloat("_Roughness", 1.f);
  material->renderQueue = 3000;
  plate->AddComponent<MeshFilter>()->mesh = mesh;
  plate->AddComponent<MeshRenderer>()->SetMaterial(material);
  auto* controls = key->AddComponent<ControlsKey>();
  controls->label = label;
  controls->plate = plate;
}

}  // namespace

// ------------------------------------------------------------------------------ opening

DesktopPlatform* DesktopPlatform::Open(World& world, const DesktopOptions& options, std::string* error) {
  auto fail = [&](const std::string& why) -> DesktopPlatform* {
    if (error) *error = why;
    return nullptr;
  };
  if (world.GetSystem<DesktopPlatform>()) return fail("the world already has a desktop platform");
  if (options.width <= 0 || options.height <= 0) return fail("the window size must be positive");
  const bool offscreen = options.surface == DesktopOptions::Surface::Offscreen;
  if (!offscreen && !DisplayAvailable()) return fail("there is no display");
  std::string why;
  std::unique_ptr<Sdl> sdl = OpenSurface(options, why);
  if (!sdl) return fail(why);
  // The systems the platform feeds exist before it, so that they outlive it.
  if (!world.GetSystem<RenderSystem>()) world.AddSystem<RenderSystem>();
  Input::Of(world);
  VrRuntime::Of(world);
  AudioSystem::Of(world);
  std::unique_ptr<gl::GlRenderBackend> renderer;
  try {
    renderer = std::make_unique<gl::GlRenderBackend>(options.width, options.height);
  } catch (const std::exception& e) {
    return fail(std::string("the renderer cannot start: ") + e.what());
  }
  auto& platform = world.AddSystem<DesktopPlatform>(world, options);
  platform.sdl_ = std::move(sdl);
  platform.renderer_ = renderer.get();
  platform.window_.width = options.width;
  platform.window_.height = options.height;
  if (!offscreen) platform.Present(*renderer);
  platform.InstallBackends(std::move(renderer));
  if (options.controlsKey) CreateControlsKey(world);
  world.log().Info("[Desktop] {0} {1}x{2}, {3}", offscreen ? "Offscreen surface" : "Window", options.width,
                   options.height, reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  return &platform;
}

// Only stores its arguments. sdl_ and renderer_ stay null until Open fills them in, and Pump uses
// both, so a platform has to come from Open.
DesktopPlatform::DesktopPlatform(World& world, const DesktopOptions& options) : world_(world), options_(options) {}

DesktopPlatform::~DesktopPlatform() {
  // The GL objects go while their context is current; the other backends stop using this.
  if (sdl_ && sdl_->context) SDL_GL_MakeCurrent(sdl_->window, sdl_->context);
  if (auto* render = world_.GetSystem<RenderSystem>()) render->SetBackend(nullptr);
  if (auto* input = world_.GetSystem<Input>()) input->SetSource(std::make_unique<ScriptedInput>());
  if (auto* vr = world_.GetSystem<VrRuntime>(); vr && options_.hands)
    vr->SetBackend(std::make_unique<ScriptedVrBackend>(world_));
  if (auto* audio = world_.GetSystem<AudioSystem>(); audio && audioDevice_)
    audio->SetBackend(std::make_unique<NullAudioBackend>());
  sdl_.reset();
}

// ------------------------------------------------------------------------------ events

void DesktopPlatform::Pump() {
  if (pumpedFrame_ == world_.time().frameCount) return;
  pumpedFrame_ = world_.time().frameCount;
  frame_.mouseDelta = frame_.dragDelta = Vec2(0.f);
  frame_.wheel = 0.f;
  frame_.keyPresses.clear();
  // A click or key tap shorter than a frame is held for a few frames (so that the hands' physics
  // steps see it), then let go.
  if (releaseCountdown_ > 0 && --releaseCountdown_ == 0) {
    frame_.mouseButtons &= ~releaseButtons_;
    for (KeyCode k : releaseKeys_) frame_.keys.erase(k);
    releaseButtons_ = 0;
    releaseKeys_.clear();
  }
  // A window destroyed by another client ends the game as a close request does.
  if (!window_.quitRequested && X11WindowDestroyed()) {
    window_.quitRequested = true;
    world_.log().Info("[Desktop] The window was destroyed by another client: the game ends as if closed");
  }
  uint32_t pressedButtons = 0;
  std::set<KeyCode> pressedKeys;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT: window_.quitRequested = true; break;
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_FOCUS_GAINED: window_.focused = true; break;
          case SDL_WINDOWEVENT_FOCUS_LOST: window_.focused = false; break;
          case SDL_WINDOWEVENT_MINIMIZED: window_.minimized = true; break;
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_MAXIMIZED: window_.minimized = false; break;
          case SDL_WINDOWEVENT_CLOSE: window_.quitRequested = true; break;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (options_.surface == DesktopOptions::Surface::Window && e.window.data1 > 0 && e.window.data2 > 0) {
              window_.width = e.window.data1;
              window_.height = e.window.data2;
              renderer_->Resize(window_.width, window_.height);
            }
            break;
          default: break;
        }
        break;
      case SDL_MOUSEMOTION: {
        const Vec2 delta(static_cast<float>(e.motion.x - mouseX_), static_cast<float>(mouseY_ - e.motion.y));
        frame_.mouseDelta += delta;
        // Events come in order: motion before the right button went down is no drag.
        if (frame_.mouseButtons & (1u << static_cast<int>(MouseButton::Right))) frame_.dragDelta += delta;
        mouseX_ = e.motion.x;
        mouseY_ = e.motion.y;
        mouseSeen_ = true;
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        int bit = e.button.button == SDL_BUTTON_LEFT    ? 0
                  : e.button.button == SDL_BUTTON_RIGHT ? 1
                  : e.button.button == SDL_BUTTON_MIDDLE ? 2
                                                         : -1;
        if (bit < 0) break;
        if (e.type == SDL_MOUSEBUTTONDOWN) {
          frame_.mouseButtons |= 1u << bit;
          pressedButtons |= 1u << bit;
          frame_.pressPosition[bit] = Vec2(static_cast<float>(mouseX_), static_cast<float>(renderer_->height() - 1 - mouseY_));
        } else if (pressedButtons & (1u << bit)) {
          releaseButtons_ |= 1u << bit;  // pressed and let go within this frame
          releaseCountdown_ = kTapFrames;
        } else {
          frame_.mouseButtons &= ~(1u << bit);
        }
        break;
      }
      case SDL_MOUSEWHEEL:
        frame_.wheel += static_cast<float>(e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y);
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        if (e.key.repeat) break;
        KeyCode k = KeyOf(e.key.keysym.sym);
        if (k < 0) break;
        if (e.type == SDL_KEYDOWN) {
          frame_.keys.insert(k);
          pressedKeys.insert(k);
          ++frame_.keyPresses[k];
        } else if (pressedKeys.count(k)) {
          releaseKeys_.insert(k);  // pressed and let go within this frame
          releaseCountdown_ = kTapFrames;
        } else {
          frame_.keys.erase(k);
        }
        break;
      }
      case SDL_CONTROLLERDEVICEADDED:
        if (!sdl_->pad) sdl_->pad = SDL_GameControllerOpen(e.cdevice.which);
        break;
      default: break;
    }
  }
  // A gamepad: the left stick moves the pointer, A grips, B is the menu, X and Y undo and redo,
  // the right shoulder slices.
  if (sdl_->pad) {
    auto axis = [&](SDL_GameControllerAxis a) {
      float v = SDL_GameControllerGetAxis(sdl_->pad, a) / 32767.f;
      return std::abs(v) < 0.15f ? 0.f : v;
    };
    float dt = world_.time().unscaledDeltaTime;
    Vec2 move(axis(SDL_CONTROLLER_AXIS_LEFTX), axis(SDL_CONTROLLER_AXIS_LEFTY));
    if (move != Vec2(0.f)) {
      mouseX_ = std::clamp(mouseX_ + static_cast<int>(move.x * 700.f * dt), 0, window_.width - 1);
      mouseY_ = std::clamp(mouseY_ + static_cast<int>(move.y * 700.f * dt), 0, window_.height - 1);
      mouseSeen_ = true;
    }
    auto button = [&](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(sdl_->pad, b) != 0; };
    // Pad buttons press and release their keys on their own edges, so that a key held on the
    // keyboard is not let go by an idle pad.
    const bool buttons[] = {button(SDL_CONTROLLER_BUTTON_B), button(SDL_CONTROLLER_BUTTON_X),
                            button(SDL_CONTROLLER_BUTTON_Y), button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER)};
    const KeyCode keysOf[] = {keys::Escape, 'z', 'y', keys::Space};
    for (int i = 0; i < 4; ++i) {
      if (buttons[i] == padKeys_[i]) continue;
      padKeys_[i] = buttons[i];
      if (buttons[i])
        frame_.keys.insert(keysOf[i]);
      else
        frame_.keys.erase(keysOf[i]);
    }
    const bool grip = button(SDL_CONTROLLER_BUTTON_A);
    if (grip != padGrip_) {
      if (grip) {
        frame_.mouseButtons |= 1u;
        frame_.pressPosition[0] = Vec2(static_cast<float>(mouseX_), static_cast<float>(renderer_->height() - 1 - mouseY_));
      } else
        frame_.mouseButtons &= ~1u;
      padGrip_ = grip;
    }
  }
  frame_.screenSize = Vec2(static_cast<float>(renderer_->width()), static_cast<float>(renderer_->height()));
  frame_.mousePresent = mouseSeen_;
  frame_.mousePosition = Vec2(static_cast<float>(mouseX_), static_cast<float>(renderer_->height() - 1 - mouseY_));
}

// ------------------------------------------------------------------------------ simulated events

void DesktopPlatform::RequestQuit() {
  SDL_Event e{};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
}

void DesktopPlatform::SimulateMouseMove(int x, int y) {
  // Like the other simulated events, this is only queued and takes effect at the next Pump that
  // reads the queue. Pump works out the movement from the absolute position.
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = SDL_GetWindowID(sdl_->window);
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
}

void DesktopPlatform::SimulateMouseButton(MouseButton button, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = SDL_GetWindowID(sdl_->window);
  e.button.button = button == MouseButton::Left ? SDL_BUTTON_LEFT : button == MouseButton::Right ? SDL_BUTTON_RIGHT : SDL_BUTTON_MIDDLE;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  // The position as of the last Pump; a simulated move still in the queue is not in it. Pump takes
  // only the button from this event.
  e.button.x = mouseX_;
  e.button.y = mouseY_;
  SDL_PushEvent(&e);
}

void DesktopPlatform::SimulateWheel(int notches) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = SDL_GetWindowID(sdl_->window);
  e.wheel.y = notches;
  // The normal direction lets Pump add the notches with their sign unchanged.
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  SDL_PushEvent(&e);
}

// The zeroed event has `repeat` at 0, so Pump does not discard it as auto-repeat.
void DesktopPlatform::SimulateKey(KeyCode key, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = SDL_GetWindowID(sdl_->window);
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = SdlKeyOf(key);
  SDL_PushEvent(&e);
}

// Changes what Pump records in window_, not the real window's focus.
void DesktopPlatform::SimulateFocus(bool focused) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = SDL_GetWindowID(sdl_->window);
  e.window.event = focused ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
  SDL_PushEvent(&e);
}

// The real window keeps its state; only window_.minimized changes, at the next Pump.
void DesktopPlatform::SimulateMinimized(bool minimized) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = SDL_GetWindowID(sdl_->window);
  e.window.event = minimized ? SDL_WINDOWEVENT_MINIMIZED : SDL_WINDOWEVENT_RESTORED;
  SDL_PushEvent(&e);
}

}  // namespace engine
