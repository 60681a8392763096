// Reading accuracy over generated corpora of seven-segment fields; every reading is counted as
// correct, wrong (another value: the worst case on air) or no value. The first corpus degrades
// our own boards in one way per variant; the second draws the kinds of boards operators meet.
// The floors and ceilings below are what was measured with the fixed seeds: a reading that turns
// wrong, or a right one that is lost, fails the test.

#include <cctype>
#include <cstdio>
#include <iterator>
#include <vector>
#include <map>
#include <random>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "board_kinds.h"
#include "ocr/role_readers.h"
#include "rendered_zone.h"

namespace tessvark {
namespace {

enum class Kind { Clock, ClockBlankMinute, Tenths, Number, NumberBlankTens, SingleDigit, ShotClock };

struct Sample {
  Kind kind;
  std::string shown;     // what the board draws
  std::string expected;  // the reading's text or number
};

struct Tally {
  int correct = 0;
  int wrong = 0;
  int none = 0;
  int Total() const { return correct + wrong + none; }
};

struct Variant {
  const char* name;
  bool light_board = false;  // dark digits on a light board, read with invert
  double blur = 0.0;         // Gaussian sigma as a share of the digit height
  double noise = 0.0;
  int jpeg_low = 0;          // JPEG quality drawn from [jpeg_low, 95]; 0 for none
  double brightness = 0.0;
  double rotation = 0.0;     // largest rotation in degrees, drawn with a random sign
  double perspective = 0.0;
  double gain_low = 1.0;     // below 1: a dim frame, the gain drawn from [gain_low, gain_high]
  double gain_high = 1.0;
  double slant = 0.0;        // italic lean of the characters
  double led_pitch = 0.0;    // above 0: dotted LED segments
  double thickness = 0.13;   // segment thickness as a share of the digit height
  double cell_gap = 0.18;    // space between characters as a share of the digit height
  int min_correct = 0;       // of the variant's 168 readings
  int max_wrong = 0;
  double large_floor = 0.98;  // least share of correct readings of digits 40 px and more high
};

std::string TwoDigits(int value) { return std::to_string(value / 10) + std::to_string(value % 10); }

Sample MakeSample(Kind kind, std::mt19937& rng) {
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  switch (kind) {
    case Kind::Clock: {
      const std::string text = TwoDigits(pick(10, 59)) + ":" + TwoDigits(pick(0, 59));
      return {kind, text, text};
    }
    case Kind::ClockBlankMinute: {
      const std::string minute = std::to_string(pick(1, 9));
      const std::string seconds = TwoDigits(pick(0, 59));
      return {kind, " " + minute + ":" + seconds, minute + ":" + seconds};
    }
    case Kind::Tenths: {
      const std::string seconds = TwoDigits(pick(10, 59));
      const std::string tenth = std::to_string(pick(0, 9));
      return {kind, seconds + "." + tenth + " ", seconds + "." + tenth};
    }
    case Kind::Number: {
      const int value = pick(10, 99);
      return {kind, TwoDigits(value), std::to_string(value)};
    }
    case Kind::NumberBlankTens: {
      const int value = pick(0, 9);
      return {kind, " " + std::to_string(value), std::to_string(value)};
    }
    case Kind::SingleDigit: {
      const int value = pick(0, 9);
      return {kind, std::to_string(value), std::to_string(value)};
    }
    case Kind::ShotClock: {
      const int value = pick(0, 30);
      return {kind, TwoDigits(value), std::to_string(value)};
    }
  }
  return {};
}

// The reading as text, or nothing when the reader gave no value.
std::optional<std::string> ReadSample(Kind kind, const cv::Mat& zone, const std::optional<ZoneProcessing>& processing) {
  ReaderResult r;
  switch (kind) {
    case Kind::Clock:
    case Kind::ClockBlankMinute:
    case Kind::Tenths:
      r = ReadClock(zone, "clock", processing, ClockFormat::Auto);
      return r.ok ? std::optional<std::string>(r.text) : std::nullopt;
    case Kind::Number:
    case Kind::NumberBlankTens:
      r = ReadNumber(zone, "home_score", processing);
      break;
    case Kind::SingleDigit:
      r = ReadPeriod(zone, processing);
      break;
    case Kind::ShotClock:
      r = ReadShotClock(zone, processing);
      break;
  }
  return r.ok ? std::optional<std::string>(std::to_string(r.number)) : std::nullopt;
}

// No reading of this corpus is wrong any more but one; what is left without a value are mostly 16
// and 24 px digits on light boards (a pixel of threshold makes a stroke fatter; one more of the
// combined light variant since doubted digits are withheld, not swapped) and dim frames, which
// lose whole segments. The one: a 16 px shot clock's 10 on a light board whose 1 the combined
// degradations leave no trace of reads 0, as a score's 10 would, since a shot clock reads a blank
// tens place as a score does (a faint trace of the 1 would hold it in doubt).
const Variant kVariants[] = {
    {.name = "clean", .min_correct = 168, .max_wrong = 0},
    {.name = "clean light", .light_board = true, .min_correct = 167, .max_wrong = 0},
    {.name = "blur", .blur = 0.03, .min_correct = 168, .max_wrong = 0},
    {.name = "noise", .noise = 12.0, .min_correct = 168, .max_wrong = 0},
    {.name = "jpeg 80-95", .jpeg_low = 80, .min_correct = 168, .max_wrong = 0},
    {.name = "darker", .brightness = -35.0, .min_correct = 168, .max_wrong = 0},
    {.name = "brighter", .brightness = 35.0, .min_correct = 167, .max_wrong = 0},
    {.name = "rotation 2 deg", .rotation = 2.0, .min_correct = 168, .max_wrong = 0},
    {.name = "perspective", .perspective = 0.015, .min_correct = 168, .max_wrong = 0},
    {.name = "combined", .blur = 0.02, .noise = 6.0, .jpeg_low = 85, .brightness = -15.0, .rotation = 1.0,
     .min_correct = 167, .max_wrong = 0},
    {.name = "combined light", .light_board = true, .blur = 0.02, .noise = 6.0, .jpeg_low = 85,
     .brightness = -15.0, .rotation = 1.0, .min_correct = 163, .max_wrong = 1},
    {.name = "led dots", .led_pitch = 0.15, .thickness = 0.1, .min_correct = 168, .max_wrong = 0},
    {.name = "slanted", .slant = 0.1, .min_correct = 166, .max_wrong = 0},
    // A frame this dim loses whole segments: many readings have no value, rightly.
    {.name = "dim", .blur = 0.03, .gain_low = 0.79, .gain_high = 0.9, .min_correct = 151, .max_wrong = 0,
     .large_floor = 0.8},
    {.name = "wide slots", .cell_gap = 0.56, .min_correct = 168, .max_wrong = 0},
};

const int kHeights[] = {16, 24, 40, 64, 96, 120};
const Kind kKinds[] = {Kind::Clock, Kind::ClockBlankMinute, Kind::Tenths, Kind::Number,
                       Kind::NumberBlankTens, Kind::SingleDigit, Kind::ShotClock};
constexpr int kSamplesPerCell = 4;

// One reading of a variant: what the board shows and how it is drawn. The draws of all variants
// come from one seeded stream, in the order they always did, before anything is rendered: each
// variant is a test of its own, and the corpus stays the one the floors were measured on.
struct VariantDraw {
  size_t variant;
  int height;
  Kind kind;
  Sample sample;
  bool ghosts;
  BoardPerturbation perturbation;
};

const std::vector<VariantDraw>& VariantCorpus() {
  static const std::vector<VariantDraw> corpus = [] {
    std::vector<VariantDraw> draws;
    std::mt19937 rng(20261210);
    for (size_t index = 0; index < std::size(kVariants); ++index) {
      const Variant& v = kVariants[index];
      for (int height : kHeights) {
        for (Kind kind : kKinds) {
          for (int n = 0; n < kSamplesPerCell; ++n) {
            VariantDraw draw{index, height, kind, MakeSample(kind, rng), false, {}};
            draw.ghosts = (rng() % 2) == 0;
            BoardPerturbation& p = draw.perturbation;
            p.seed = static_cast<uint32_t>(rng());
            p.blur_sigma = v.blur * height;
            p.noise_sigma = v.noise;
            p.jpeg_quality = v.jpeg_low > 0 ? std::uniform_int_distribution<int>(v.jpeg_low, 95)(rng) : 0;
            p.brightness = v.brightness;
            p.rotation_degrees = (rng() % 2 == 0 ? 1.0 : -1.0) * v.rotation;
            p.perspective = v.perspective;
            if (v.gain_low < v.gain_high) p.gain = std::uniform_real_distribution<double>(v.gain_low, v.gain_high)(rng);
            draws.push_back(std::move(draw));
          }
        }
      }
    }
    return draws;
  }();
  return corpus;
}

class OcrAccuracyVariant : public ::testing::TestWithParam<size_t> {};

TEST_P(OcrAccuracyVariant, MeetsItsMeasuredFloors) {
  const Variant& v = kVariants[GetParam()];
  Tally tally;
  std::map<int, Tally> by_height;
  std::string wrong_cases;
  for (const VariantDraw& draw : VariantCorpus()) {
    if (draw.variant != GetParam()) continue;
    BoardField field = SevenSegmentField(draw.sample.shown.c_str(), draw.height);
    field.ghosts = draw.ghosts;
    field.slant = v.slant;
    field.led_pitch = v.led_pitch;
    field.thickness = v.thickness;
    field.cell_gap = v.cell_gap;
    cv::Scalar background = kDarkBoard;
    std::optional<ZoneProcessing> processing;
    if (v.light_board) {
      field.lit_colour = kDarkDigits;
      field.ghost_colour = cv::Scalar(205, 205, 205);
      background = kLightBoard;
      processing = Inverted();
    }
    const cv::Mat zone = RenderedFieldZone(field, background, draw.perturbation);
    const std::optional<std::string> read = ReadSample(draw.kind, zone, processing);
    Tally& cell = by_height[draw.height];
    if (!read) {
      ++tally.none;
      ++cell.none;
    } else if (*read == draw.sample.expected) {
      ++tally.correct;
      ++cell.correct;
    } else {
      ++tally.wrong;
      ++cell.wrong;
      wrong_cases += " " + std::to_string(draw.height) + ":'" + draw.sample.shown + "'->'" + *read + "'";
    }
  }
  std::printf("%-15s correct %3d  wrong %3d  no value %3d  of %3d |", v.name, tally.correct, tally.wrong,
              tally.none, tally.Total());
  for (const auto& [height, cell] : by_height) std::printf(" %d:%d/%d/%d", height, cell.correct, cell.wrong, cell.none);
  std::printf("\n");
  if (!wrong_cases.empty()) std::printf("  wrong:%s\n", wrong_cases.c_str());
  if (!v.light_board) {
    // Light digits of 40 px and more on a dark board: hardly ever wrong.
    Tally large;
    for (const auto& [height, cell] : by_height) {
      if (height < 40) continue;
      large.correct += cell.correct;
      large.wrong += cell.wrong;
      large.none += cell.none;
    }
    EXPECT_GE(large.correct / static_cast<double>(large.Total()), v.large_floor);
    EXPECT_LE(large.wrong / static_cast<double>(large.Total()), 0.01);
  }
  EXPECT_GE(tally.correct, v.min_correct);
  EXPECT_LE(tally.wrong, v.max_wrong);
}

// Test names from the variants' and the kinds' names: letters and digits only.
std::string TestName(const char* name) {
  std::string out;
  for (const char* c = name; *c != 0; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) out += *c;
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(OcrAccuracy, OcrAccuracyVariant, ::testing::Range<size_t>(0, std::size(kVariants)),
                         [](const ::testing::TestParamInfo<size_t>& info) { return TestName(kVariants[info.param].name); });

struct KindFloor {
  BoardKind kind;
  int min_correct;  // of the kind's readings
  int max_wrong;
};

// What each kind reached with the fixed seed. A digit whose segments the confirmation doubts is
// withheld rather than swapped for another, which costs one small or spaced-out reading each of
// colon gaps and 16-24 px. The wrong readings left are two of every kind at
// once, both at 18 to 26 px: a 1 touching the 8 beside it read as that 8's left side (18.2 read
// 8.2), and a 5 that lost its upper left segment (35.5 read 35.3).
const KindFloor kKindFloors[] = {
    {BoardKind::kMargins, 210, 0},     {BoardKind::kColonGaps, 209, 0},   {BoardKind::kSlant, 210, 0},
    {BoardKind::kThickBars, 209, 0},   {BoardKind::kDigitShapes, 209, 0}, {BoardKind::kLedDots, 210, 0},
    {BoardKind::kSparseLeds, 209, 0},  {BoardKind::kGhosts, 210, 0},      {BoardKind::kRed, 210, 0},
    {BoardKind::kAmber, 210, 0},       {BoardKind::kGreen, 210, 0},       {BoardKind::kWhite, 210, 0},
    {BoardKind::kLightBoard, 210, 0},  {BoardKind::kSmallDigits, 208, 0}, {BoardKind::kLargeDigits, 210, 0},
    {BoardKind::kJpeg, 210, 0},        {BoardKind::kOperatorBoard, 210, 0}, {BoardKind::kMixed, 406, 2},
};

// The readings of a board kind: 210 of each kind, spread over the kinds of reading it changes
// (a colon's gaps and slant matter to clocks), and twice as many boards of every kind at once.
std::vector<std::pair<Kind, int>> ReadingsOf(BoardKind board) {
  switch (board) {
    case BoardKind::kColonGaps:
    case BoardKind::kSlant:
      return {{Kind::Clock, 70}, {Kind::ClockBlankMinute, 70}, {Kind::Tenths, 70}};
    case BoardKind::kOperatorBoard:
      return {{Kind::ClockBlankMinute, 210}};  // the operator's clock shows a blank tens digit
    case BoardKind::kMixed: {
      std::vector<std::pair<Kind, int>> readings;
      for (Kind kind : kKinds) readings.emplace_back(kind, 60);
      return readings;
    }
    default: {
      std::vector<std::pair<Kind, int>> readings;
      for (Kind kind : kKinds) readings.emplace_back(kind, 30);
      return readings;
    }
  }
}

// One reading of a board kind: what the board shows and the board drawn for it, all drawn from one
// seeded stream before anything is rendered, so that each kind is a test of its own.
struct KindDraw {
  size_t kind;  // index into kBoardKinds
  Kind reading;
  Sample sample;
  KindBoard board;
};

const std::vector<KindDraw>& KindCorpus() {
  static const std::vector<KindDraw> corpus = [] {
    std::vector<KindDraw> draws;
    std::mt19937 rng(20261226);
    for (size_t index = 0; index < std::size(kBoardKinds); ++index) {
      for (const auto& [reading, count] : ReadingsOf(kBoardKinds[index].kind)) {
        for (int n = 0; n < count; ++n) {
          Sample sample = MakeSample(reading, rng);
          KindBoard board = SampleKindBoard(kBoardKinds[index].kind, sample.shown, rng);
          draws.push_back(KindDraw{index, reading, std::move(sample), std::move(board)});
        }
      }
    }
    return draws;
  }();
  return corpus;
}

class OcrAccuracyBoardKind : public ::testing::TestWithParam<size_t> {};

// Each kind: at most one reading in 200 wrong, nine in ten right, and the floors measured.
TEST_P(OcrAccuracyBoardKind, IsReadRightOrNotAtAll) {
  const BoardKindInfo& info = kBoardKinds[GetParam()];
  Tally tally;
  std::string wrong_cases;
  for (const KindDraw& draw : KindCorpus()) {
    if (draw.kind != GetParam()) continue;
    const KindZone zone = RenderKindZone(draw.board);
    const std::optional<std::string> read = ReadSample(draw.reading, zone.image, zone.processing);
    if (!read) {
      ++tally.none;
    } else if (*read == draw.sample.expected) {
      ++tally.correct;
    } else {
      ++tally.wrong;
      wrong_cases += " " + std::to_string(zone.image.rows) + ":'" + draw.sample.shown + "'->'" + *read + "'";
    }
  }
  std::printf("%-15s correct %3d  wrong %3d  no value %3d  of %3d\n", info.name, tally.correct, tally.wrong,
              tally.none, tally.Total());
  if (!wrong_cases.empty()) std::printf("  wrong:%s\n", wrong_cases.c_str());
  for (const KindFloor& floor : kKindFloors) {
    if (floor.kind != info.kind) continue;
    EXPECT_GE(tally.correct, floor.min_correct);
    EXPECT_LE(tally.wrong, floor.max_wrong);
  }
  EXPECT_LE(tally.wrong / static_cast<double>(tally.Total()), 0.005);
  EXPECT_GE(tally.correct / static_cast<double>(tally.Total()), 0.9);
}

INSTANTIATE_TEST_SUITE_P(OcrAccuracy, OcrAccuracyBoardKind, ::testing::Range<size_t>(0, std::size(kBoardKinds)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return TestName(kBoardKinds[info.param].name);
                         });

}  // namespace
}  // namespace tessvark
