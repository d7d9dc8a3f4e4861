// The game driven through its menus against the real content server on loopback.
#include "game_fixture.h"
#include "menus/box_components.h"
#include "menus/main_menu_state.h"
#include "menus/model_menu_state.h"
#include "menus/series_menu_state.h"
#include "platform/engine/node.h"
#include "platform/os/files.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "platform/os/tcp.h"
#include "slicing/cut_data.h"
#include "tools/camera_pose_listener.h"
#include "platform/render/components.h"
#include "platform/render/render_view.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace gildrave::testing {
namespace {

namespace fs = std::filesystem;

// Plays the game in process through its menus and checks the menu stack, the puzzle loader, the
// log and the stored data. A typical test starts the game, grabs items by label pattern and steps
// the world until downloads or loads have arrived, because those finish some frames after the
// action that began them. The menu depth shows where the player is: 1 is the main menu, 2 a
// series, 3 a model and 4 the menu of a custom cut. The campaign and camera tests set up their own
// world, since they need other options.
class MenuGameTest : public GameFixture {};

// The completion reports the content server stored for `puzzleId`, and the user agent of the last.
int CountReports(const fs::path& db, const std::string& puzzleId, std::string* userAgent) {
  sqlite3* h = nullptr;
  // Read-only, so a missing database is an error and is not created empty. The caller can tell -1,
  // no readable database, from 0, no reports.
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be closed as well.
    sqlite3_close(h);
    return -1;
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h, "SELECT user_agent FROM puzzle_completions WHERE puzzle_id = ?", -1, &st, nullptr);
  // Parameters count from 1, while the result columns below count from 0.
  sqlite3_bind_text(st, 1, puzzleId.c_str(), -1, SQLITE_TRANSIENT);
  int n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    ++n;
    // The text belongs to the statement and lasts only until the next step, so it is copied into
    // the string. Later rows overwrite earlier ones.
    if (userAgent) *userAgent = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return n;
}

TEST_F(MenuGameTest, StartsToTheMainMenuWithEveryBoxTexture) {
  StartGame();
  for (const TextureMap* map : {&menus->boxTextures->series(), &menus->boxTextures->modelButtons(), &menus->boxTextures->puzzleBoxes()}) {
    EXPECT_EQ(map->size(), 3u);
    for (auto& [id, texture] : *map) {
      EXPECT_TRUE(texture->hasAlpha) << id;  // the box loader always answers alpha
      EXPECT_EQ(texture->filterMode, engine::FilterMode::Trilinear);
      EXPECT_EQ(texture->anisoLevel, 2);
    }
  }
  EXPECT_TRUE(Logged(
      "[MenuSystem] Trying to load series texture for 'shapes' from series-box-textures/series-box_shapes.ktx2"));
  EXPECT_EQ(log->CountAt(engine::LogLevel::Error), 0);
  ASSERT_EQ(menus->menuDepth(), 1u);
  auto boxes = world->FindAll<SeriesBox>();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0]->Label(), "Shapes\n<size=30%>5 models</size>");
  EXPECT_FALSE(boxes[0]->LabelEnabled());  // the texture carries the name
}

TEST_F(MenuGameTest, AMissingTextureIsThePlainBoxAndAnUnreadableOneAnErrorEachForItsPassOnly) {
  TempDir assets{"gildrave-assets"};
  fs::copy(BuiltInAssetFolder(), assets.path(), fs::copy_options::recursive);
  fs::remove(assets.path() / "model-box-textures" / "model-box_machines.ktx2");
  {
    std::ofstream broken(assets.path() / "puzzle-box-textures" / "puzzle-box_shapes.ktx2", std::ios::trunc);
    broken << "not a texture";
  }
  setenv("GILDRAVE_BUILT_ASSET_DIR", assets.path().c_str(), 1);
  StartGame();
  unsetenv("GILDRAVE_BUILT_ASSET_DIR");
  EXPECT_EQ(menus->boxTextures->series().size(), 3u);
  EXPECT_EQ(menus->boxTextures->modelButtons().size(), 2u);
  EXPECT_EQ(menus->boxTextures->modelButtons().count("machines"), 0u);
  EXPECT_EQ(menus->boxTextures->puzzleBoxes().size(), 2u);
  EXPECT_EQ(menus->boxTextures->puzzleBoxes().count("shapes"), 0u);
  EXPECT_TRUE(Logged("[MenuSystem] No model box texture for 'machines': the plain box"));
  EXPECT_FALSE(Logged("[MenuSystem] Failed to load texture from model-box-textures/model-box_machines.ktx2"));
  EXPECT_TRUE(Logged("[MenuSystem] Failed to load texture from puzzle-box-textures/puzzle-box_shapes.ktx2"));
  EXPECT_EQ(log->CountAt(engine::LogLevel::Error), 1) << "only the unreadable file";
}

TEST_F(MenuGameTest, WithoutContentTheSeriesPanelOffersARetryThatReloads) {
  StartGame("http://127.0.0.1:9");
  ASSERT_TRUE(StepUntil([&] { return world->FindAll<MenuItem>().size() > 0; }));
  EXPECT_TRUE(world->FindAll<SeriesBox>().empty());
  ASSERT_TRUE(Grab("Internet connection is required"));
  // The grab only asks for the reload; this step lets the new scene take over. From here on the
  // fixture's menu pointer is compared but not followed, because it refers to the earlier menu
  // system.
  world->Step(1.f / 90.f);
  // The main scene started afresh: a new menu system runs its start-up again.
  MenuSystem* fresh = FindMenuSystem(*world);
  EXPECT_NE(fresh, menus);
  EXPECT_TRUE(StepUntil([&] { return fresh->started(); }));
}

TEST_F(MenuGameTest, SelectingAnotherSeriesClosesTheOpenOneFirst) {
  StartGame();
  ASSERT_TRUE(Grab("^Shapes"));
  ASSERT_EQ(menus->menuDepth(), 2u);
  SeriesBox* shapes = static_cast<SeriesMenuState*>(menus->topMenu())->seriesBox();
  world->StepFrames(90);
  ASSERT_TRUE(Grab("Machines"));
  ASSERT_EQ(menus->menuDepth(), 2u);
  SeriesBox* machines = static_cast<SeriesMenuState*>(menus->topMenu())->seriesBox();
  EXPECT_NE(shapes, machines);
  world->StepFrames(90);
  EXPECT_TRUE(shapes->enabled());  // flown home, selectable again
  EXPECT_EQ(shapes->insideMenuContainer->childCount(), 0);
  EXPECT_FALSE(machines->enabled());
  EXPECT_LT(glm::distance(machines->node().position(), menus->containers.seriesMenu->position()), 1e-3f);
}

TEST_F(MenuGameTest, AModelIsDownloadedWhenSelectedAndItsPuzzleLoads) {
  StartGame();
  ASSERT_TRUE(Grab("^Shapes"));
  MenuItem* crate = nullptr;
  ASSERT_TRUE(StepUntil([&] {
    for (MenuItem* item : world->FindAll<MenuItem>())
      if (item->Label().rfind("[Download]\nCrate\n", 0) == 0) crate = item;
    return crate != nullptr;
  }));
  crate->Select();
  // The model menu opens only once the model's bundles are on the device.
  EXPECT_EQ(menus->menuDepth(), 2u);
  ASSERT_TRUE(StepUntil([&] { return menus->menuDepth() == 3u; }));
  EXPECT_GE(menus->modelDB->GetDownloadProgress("crate"), 1.f);
  auto* model = dynamic_cast<ModelMenuState*>(menus->topMenu());
  ASSERT_NE(model, nullptr);
  // The cut files arrive in the background after the start: the box reads "[Download]" until then.
  ASSERT_TRUE(StepUntil([&] {
    for (MenuItem* item : world->FindAll<MenuItem>())
      if (item->Label().rfind("Crate in four", 0) == 0) return true;
    return false;
  }));
  ASSERT_TRUE(Grab("^Crate in four"));
  ASSERT_TRUE(StepUntil([&] { return loader->Done(); }));
  EXPECT_FALSE(menus->menuVisible());
  EXPECT_EQ(loader->cutId, "crate-4");
  EXPECT_EQ(loader->multiplayerMode, MultiplayerMode::None);
  EXPECT_EQ(menus->GetCurrentTargetLocation(), "crate-4");
  // The menu button leaves the puzzle; the model menu comes back rebuilt with the box opened.
  PressMenuButton();
  ASSERT_TRUE(StepUntil([&] { return InMenu(); }));
  EXPECT_EQ(menus->menuDepth(), 3u);
  EXPECT_EQ(menus->GetCurrentTargetLocation(), "menu");
  PuzzleBox* box = nullptr;
  for (PuzzleBox* b : world->FindAll<PuzzleBox>())
    if (b->Label().rfind("Crate in four", 0) == 0) box = b;
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->cutBoxOpened->activeSelf());
  EXPECT_FALSE(box->stickerNew->activeSelf());
}

TEST_F(MenuGameTest, ChoosingAnythingElseDropsThePendingAction) {
  StartGame();
  ASSERT_TRUE(Grab("Machines"));
  ASSERT_TRUE(StepUntil([&] { return world->FindAll<ModelButton>().size() == 3u; }));
  ASSERT_TRUE(Grab("Two-Cylinder Engine"));
  world->Step(1.f / 90.f);
  ASSERT_TRUE(menus->retrying());
  // An item of the main menu: the series menu closes first, and the pending wait is gone.
  ASSERT_TRUE(Grab("Site & Credits"));
  EXPECT_FALSE(menus->retrying());
  EXPECT_EQ(menus->menuDepth(), 1u);
}

TEST_F(MenuGameTest, ACustomCutIsPlayedAndDeletedThroughTheCutMenu) {
  StartGame();
  CutData cut;
  cut.id = "my-crate";
  cut.modelId = "crate";
  cut.name = "My crate";
  // Two pieces: one slicer through the crate's middle.
  SlicerInfo half;
  SlicerVolumeInfo volume;
  volume.type = "box";
  volume.position = {0.f, 0.5f, 0.f};
  volume.scale = {2.f, 1.f, 2.f};
  half.volumes.push_back(volume);
  cut.slicers.push_back(half);
  menus->cutDB->Save(cut);

  ASSERT_TRUE(Grab("^Shapes"));
  ASSERT_TRUE(StepUntil([&] { return world->FindAll<ModelButton>().size() == 5u; }));
  ASSERT_TRUE(Grab("^(\\[Download\\]\n)?Crate\n"));
  ASSERT_TRUE(StepUntil([&] { return menus->menuDepth() == 3u; }));
  ASSERT_TRUE(Grab("^My crate"));
  ASSERT_EQ(menus->menuDepth(), 4u);  // the cut menu
  ASSERT_TRUE(Grab("^Play$"));
  ASSERT_TRUE(StepUntil([&] { return loader->Done(); }));
  EXPECT_EQ(loader->cutId, "my-crate");
  // Without a left controller the test helpers' press stands in for it.
  engine::VrRuntime::Of(*world).scripted()->SetConnected(engine::Hand::Left, false);
  TestHelpers::MenuButton(*world);
  ASSERT_TRUE(StepUntil([&] { return InMenu(); }));
  ASSERT_EQ(menus->menuDepth(), 4u);
  ASSERT_TRUE(Grab("^Delete$"));
  world->Step(1.f / 90.f);
  ASSERT_TRUE(Grab("^Really delete\\?$"));
  EXPECT_EQ(menus->menuDepth(), 3u);
  EXPECT_EQ(menus->cutDB->Find("my-crate"), nullptr);
  world->Step(1.f / 90.f);
  for (MenuItem* item : world->FindAll<MenuItem>()) EXPECT_EQ(item->Label().find("My crate"), std::string::npos);
  EXPECT_TRUE(Logged("[MenuSystem] Deleting cut my-crate"));
}

TEST_F(MenuGameTest, TheNewCutButtonOpensTheModelForCutting) {
  StartGame();
  ASSERT_TRUE(Grab("^Shapes"));
  ASSERT_TRUE(StepUntil([&] { return world->FindAll<ModelButton>().size() == 5u; }));
  ASSERT_TRUE(Grab("Crate\n<size"));
  ASSERT_TRUE(StepUntil([&] { return menus->menuDepth() == 3u; }));
  ASSERT_TRUE(Grab("^<b>\\+</b>$"));
  EXPECT_TRUE(loader->enabled());
  EXPECT_TRUE(loader->cuttingMode);
  EXPECT_TRUE(loader->cutId.empty());
  EXPECT_FALSE(menus->menuVisible());
  EXPECT_TRUE(Logged("[MenuSystem] Loading crate (Crate) for cutting"));
  ASSERT_TRUE(StepUntil([&] { return !loader->busy(); }));
  PressMenuButton();
  ASSERT_TRUE(StepUntil([&] { return InMenu(); }));
}

TEST_F(MenuGameTest, TheCampaignIsPlayedThroughTheMenusAndEachCompletionIsReported) {
  const fs::path db = data.path() / "server.db";
  server = std::make_unique<ContentServerProcess>(GILDRAVE_CONTENT_ROOT_DIR, std::vector<std::string>{"--db", db.string()});
  engine::WorldOptions o = QuietWorldOptions(2);
  o.app.persistentDataPath = data.path() / "data";
  o.app.version = "0.2.0";
  o.app.deviceModel = "Test Device";
  o.app.isDevelopmentBuild = false;
  world = std::make_unique<engine::World>(o);
  log = std::make_shared<engine::CapturingLogSink>();
  world->log().AddSink(log);
  ContentSettings::Of(*world).contentServerUrl = server->url();
  AutoPlayOptions options;
  options.puzzles = 2;
  std::vector<std::string> lines;
  AutoPlayResult result = AutoPlayThroughMenus(*world, options, [&](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(result.error, "");
  ASSERT_EQ(result.played.size(), 2u);
  EXPECT_EQ(result.played[0].cutId, "crate-4");
  EXPECT_EQ(result.played[1].cutId, "windmill-5");
  for (const PlayedPuzzle& p : result.played) {
    EXPECT_TRUE(p.completed) << p.cutId;
    EXPECT_EQ(p.snaps, p.pieces - 1) << p.cutId;
  }
  // The menu showed each puzzle on the campaign box before it was played.
  int shown = 0;
  for (const std::string& l : lines) shown += l.rfind("Menu: campaign box shows", 0) == 0;
  EXPECT_GE(shown, 2);
  ProfileDB profile(*world);
  profile.Load();
  EXPECT_TRUE(profile.HasBeenCompleted("crate-4"));
  EXPECT_TRUE(profile.HasBeenCompleted("windmill-5"));
  // The reports go without waiting for an answer: the game goes on until the server has answered
  // both.
  EXPECT_TRUE(StepUntil([&] { return log->Count("[ProfileDB] log-puzzle-completed API result: 200") == 2; }));
  std::string agent;
  EXPECT_EQ(CountReports(db, "crate-4", &agent), 1);
  EXPECT_EQ(agent, "Gildrave/0.2.0 on Test Device");
  EXPECT_EQ(CountReports(db, "windmill-5", nullptr), 1);
}

TEST_F(MenuGameTest, OfflineWithNothingStoredTheCampaignHasNothingToPlay) {
  engine::WorldOptions o = QuietWorldOptions(1);
  o.app.persistentDataPath = data.path();
  world = std::make_unique<engine::World>(o);
  ContentSettings::Of(*world).contentServerUrl = "http://127.0.0.1:9";  // nothing listens there
  AutoPlayOptions options;
  options.puzzles = 1;
  options.stepTimeoutSeconds = 20;
  AutoPlayResult result = AutoPlayThroughMenus(*world, options, [](const std::string&) {});
  // The menu is shown, and its campaign box offers nothing.
  EXPECT_EQ(result.error, "");
  EXPECT_TRUE(result.played.empty());
}

// A mixed-reality capture device may stream its camera pose to any running game: the main scene
// carries the listener, and it goes with the scene.
TEST_F(MenuGameTest, TheRunningGameAcceptsACameraPoseStream) {
  engine::WorldOptions o = QuietWorldOptions(1);
  o.app.persistentDataPath = data.path();
  world = std::make_unique<engine::World>(o);
  ContentSettings::Of(*world).contentServerUrl = server->url();
  MainSceneOptions scene;
  scene.cameraPosePort = 0;
  ASSERT_TRUE(StartGameToMainMenu(*world, 60.0, scene));
  CameraPoseListener* listener = world->FindFirst<CameraPoseListener>();
  ASSERT_NE(listener, nullptr);
  ASSERT_TRUE(StepUntil([&] { return listener->listeningPort() != 0; }));
  auto client = engine::os::TcpConnection::Connect("127.0.0.1", listener->listeningPort());
  std::string packet(32, '\0');
  const uint32_t magic = CameraPoseListener::PACKETMAGIC;
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<char>((magic >> (8 * i)) & 0xff);
  const float w = 1.f;  // the identity rotation (little-endian float at offset 28)
  std::memcpy(packet.data() + 28, &w, 4);
  client.Write(packet.data(), packet.size());
  EXPECT_TRUE(StepUntil([&] { return listener->packetsReceived() == 1 && listener->clientConnected(); }));
  world->scenes().Unload(kMainScene);
  world->Step(0.f);
  EXPECT_EQ(world->FindFirst<CameraPoseListener>(true), nullptr) << "it goes with the main scene";
}

}  // namespace
}  // namespace gildrave::testing

namespace gildrave::testing {
namespace {

// The desktop lays the pieces out turned about the vertical only, so that turning a piece about
// the vertical alone always brings it to fit its neighbour: also for the engine, whose model
// carries a turn of its own under the content build's scale node.
TEST_F(MenuGameTest, PiecesLaidOutTurnedAboutTheVerticalFitTheirNeighboursByATurnAboutTheVertical) {
  StartGame();
  loader->randomRotationAboutVerticalOnly = true;
  ASSERT_TRUE(StepUntil([&] { return Grab("Machines"); }, 60.0));
  ASSERT_TRUE(StepUntil([&] { return Grab("Two-Cylinder Engine"); }, 60.0));
  ASSERT_TRUE(StepUntil([&] { return Grab("^Engine($|\n)"); }, 60.0));
  ASSERT_TRUE(StepUntil([&] { return loader->Done(); }, 120.0));
  ASSERT_EQ(loader->cutId, "engine-6");
  PuzzleTree& tree = *loader->pieceManager()->puzzleTree();
  int pairs = 0;
  for (auto& info : tree.pieceInfos) {
    PuzzlePiece* a = info->puzzlePiece.get();
    if (!a || info->parentIndex >= 0) continue;
    for (PieceInfo* other : tree.PiecesSnappableTo(*info)) {
      PuzzlePiece* b = other->puzzlePiece.get();
      if (!b || other->parentIndex >= 0) continue;
      const engine::Quat ra = a->node().rotation(), rb = b->node().rotation();
      const float yaw = engine::ToEuler(rb).y - engine::ToEuler(ra).y;
      EXPECT_LT(engine::Angle(engine::Euler(0.f, yaw, 0.f) * ra, rb), 0.1f)
          << "piece " << info->index << " to piece " << other->index;
      ++pairs;
    }
  }
  EXPECT_GT(pairs, 0);
}

// Laid out for the desktop's starting view, every piece of a campaign puzzle is seen whole in it,
// and none stands inside another piece or where a group of them can grow.
TEST_F(MenuGameTest, PiecesLaidOutForTheDesktopViewAreAllInViewAndApart) {
  StartGame();
  LayoutView view;
  view.eye = {0.f, 1.6f, -0.15f};
  view.pitchDegrees = 22.f;
  loader->layoutView = view;
  engine::RenderView camera;
  camera.position = view.eye;
  camera.rotation = engine::Euler(view.pitchDegrees, 0.f, 0.f);
  camera.projection = engine::RenderView::Perspective(view.verticalFieldOfView, view.aspect, 0.05f, 100.f);
  auto corner = [](const engine::Bounds& b, int i) {
    return engine::Vec3((i & 1) ? b.max().x : b.min().x, (i & 2) ? b.max().y : b.min().y, (i & 4) ? b.max().z : b.min().z);
  };
  const std::vector<std::vector<std::string>> puzzles = {
      {"^Shapes", "Crate", "^Crate in four"}, {"Machines", "Two-Cylinder Engine", "^Engine($|\n)"}};
  for (const auto& path : puzzles) {
    SCOPED_TRACE(path.back());
    for (const std::string& item : path) ASSERT_TRUE(StepUntil([&] { return Grab(item); }, 60.0)) << item;
    ASSERT_TRUE(StepUntil([&] { return loader->Done(); }, 120.0));
    std::vector<PuzzlePiece*> pieces;
    engine::Bounds model;  // as the solved model stands, from the pieces' bounds in their own frames
    for (auto& info : loader->pieceManager()->puzzleTree()->pieceInfos) {
      PuzzlePiece* piece = info->puzzlePiece.get();
      ASSERT_NE(piece, nullptr);
      const engine::Bounds own = engine::RendererBounds(piece->node(), piece->node());
      const engine::Bounds solved = engine::Bounds::FromMinMax(own.min() + piece->originalPosition(),
                                                               own.max() + piece->originalPosition());
      if (pieces.empty()) model = solved;
      model.Encapsulate(solved);
      pieces.push_back(piece);
      for (int i = 0; i < 8; ++i) {
        const engine::Vec4 clip = camera.ViewProjection() * engine::Vec4(piece->node().TransformPoint(corner(own, i)), 1.f);
        EXPECT_GT(clip.w, 0.f) << info->name;
        EXPECT_LE(std::abs(clip.x / clip.w), 1.f) << info->name << " off the side of the view";
        EXPECT_LE(std::abs(clip.y / clip.w), 1.f) << info->name << " above or below the view";
      }
    }
    // A group grows around the piece it was joined to, turned with it, and never past the model.
    for (PuzzlePiece* at : pieces) {
      float reach = 0.f;
      for (int i = 0; i < 8; ++i) reach = std::max(reach, glm::distance(corner(model, i), at->originalPosition()));
      for (PuzzlePiece* other : pieces) {
        if (other == at) continue;
        EXPECT_GT(glm::distance(other->node().position(), at->node().position()), reach)
            << other->node().name << " within the reach of a group at " << at->node().name;
      }
    }
    PressMenuButton();
    ASSERT_TRUE(StepUntil([&] { return InMenu(); }, 60.0));
  }
}

}  // namespace
}  // namespace gildrave::testing
