// Plays the sequences of a board on air through a camera's glitches (tools/render/on_air_sequences.h:
// flickers of the whole picture, covers of the board's colour, a field switched off, a blinking
// colon) and the looks that live over time (a handheld camera, a hand or an arm over a field, a
// card beside one, light over a panel, a small distant board) with the jumps games make, boards
// that go on under recurring doubts, an LED board lit from one side, and boards that go on while a
// misreading may last (a reflection fading a bar of an LCD clock's minutes digit, a cover of the
// board's colour over a leading digit, a distant board read after blanks, a side seat's zoom
// pushing units digits past their zones, 17 px home shots), through one analysis core each, every
// frame read and published on the analysis clock, and counts per class the frames of each field
// whose published value is right, stale (a value the field showed before: held), wrong (one it
// never showed) or none; for the clock, the delay of each tick in frames and the frames its value
// stood only held; for each jump a sequence makes (a score corrected or reset, a new period's
// clock, a shot clock reset, a period set back), its delay in frames until it is published; and the
// longest a field that shows a value stood blank. Uses only the core's interface, so that the same
// source builds against an older tree for a before-and-after figure.
//
//   measure_glitch_corpus [--class TEXT] [--corpus NAME]... [--base] [--every N] [--wrong] [--lost]
//                         [--jumps] [--fields]
//
// --class keeps the classes whose name holds TEXT; --corpus keeps the sequences of the corpora named
// (glitch, lasting, going-on, side-light, misreading; all without it); --base plays each class
// once, without the variants of lean, size and noise; --every reads one frame in N, as a busy
// machine does (the holds still end on time between them); --wrong lists every wrong value with
// its sequence and frame; --lost counts, per sequence and field, the frames without a value and
// those the clock's value stood only held, by the reader's word and whether the colon was dark, and
// lists each stretch a field stood blank with the values it showed and the reader's words
// meanwhile; --jumps lists every jump with its delay; --fields adds under each class a row per
// field: its frames right, stale, wrong and none, and the most frames in a row it stood blank.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ocr/analysis_core.h"
#include "tools/render/on_air_sequences.h"

namespace tessvark {
namespace {

// Frames of one field by what was published.
struct FieldCounts {
  int right = 0;
  int stale = 0;
  int wrong = 0;
  int none = 0;
  int longest_blank = 0;  // frames in a row the field showed a value and none was published
};

struct Counts {
  int sequences = 0;
  int right = 0;
  int stale = 0;
  int wrong = 0;
  int none = 0;
  std::map<std::string, FieldCounts> fields;
  int clock_held = 0;  // frames the clock's value stood while its reading had none
  std::vector<int> tick_delays;
  int ticks_missed = 0;  // ticks whose value never reached the state before the next tick
  std::vector<int> jump_delays;
  int jumps_missed = 0;  // jumps never published while the field showed them
  int longest_blank = 0;  // frames in a row a field showed a value and none was published
  std::string longest_blank_role;
};

std::string Published(const StateValue& state, const std::string& role) {
  const char* key = role == "home_score" ? "home" : role == "guest_score" ? "guest" : role.c_str();
  const StateValue* value = state.Find(key);
  if (value == nullptr) return {};
  if (value->kind == StateKind::kInt) return std::to_string(value->int_value);
  return value->kind == StateKind::kString ? value->text : std::string();
}

bool list_wrong = false;
bool list_lost = false;
bool list_jumps = false;
bool list_fields = false;
size_t read_every = 1;
// With --lost: frames by sequence, field, the reader's word and the colon's phase.
std::map<std::string, int> lost_frames;

std::string ReaderWord(const AnalysisCore& core, const std::string& role) {
  for (const RoleReading& reading : core.Readings()) {
    if (reading.role == role) return reading.status;
  }
  return {};
}

std::string Variant(const OnAirSequence& sequence) {
  char text[96];
  std::snprintf(text, sizeof text, "slant %.2f, %d px, noise %.0f", sequence.slant, sequence.digit_height,
                sequence.noise_sigma);
  return text;
}

// A stretch of frames a field showed a value and none was published.
struct BlankStretch {
  size_t from = 0;
  std::vector<std::string> shown;    // the values the field showed meanwhile, in order
  std::map<std::string, int> words;  // frames by the reader's word
};

void PrintBlank(const OnAirSequence& sequence, const std::string& role, const BlankStretch& stretch, size_t end) {
  std::string shown;
  for (const std::string& value : stretch.shown) shown += (shown.empty() ? "" : ", ") + value;
  std::string words;
  for (const auto& [word, frames] : stretch.words) {
    words += (words.empty() ? "" : ", ") + word + " " + std::to_string(frames);
  }
  std::printf("blank: %s (%s) %s %.2f-%.2f s (%zu frames) showing %s: %s\n", sequence.name.c_str(),
              Variant(sequence).c_str(), role.c_str(), stretch.from * kOnAirFrameSeconds, end * kOnAirFrameSeconds,
              end - stretch.from, shown.c_str(), words.c_str());
}

void Play(const OnAirSequence& sequence, Counts& counts) {
  double now = 0.0;
  AnalysisCore core("agent", [] { return std::string("t"); }, [&now] { return now; }, 0.0, 0.0);
  AnalysisSetup setup;
  setup.generation = 1;
  setup.zones = OnAirZones(sequence);
  const std::vector<OnAirFrame> frames = PlayOnAir(sequence);
  std::map<std::string, std::set<std::string>> shown;  // each field's values so far
  std::vector<std::string> published_clock;
  std::vector<std::map<std::string, std::string>> published;  // each frame's, by role
  std::map<std::string, int> blank;                           // frames each field has stood blank
  std::map<std::string, BlankStretch> stretches;              // with --lost, of the fields blank now
  for (size_t i = 0; i < frames.size(); ++i) {
    const OnAirFrame& frame = frames[i];
    now = frame.time;
    auto working = std::make_shared<WorkingFrame>();
    working->image = frame.picture;
    working->frame_number = static_cast<int32_t>(i + 1);
    working->profile_key = "srt\ncamera";
    working->source = SourceContext{"srt", "camera", "1"};
    StateValue state;
    if (i % read_every == 0) {
      state = core.Analyze(working, setup, false).state;
    } else {
      core.EndExpiredHolds(setup);
      state = core.StateStore().Snapshot();
    }
    auto note_lost = [&](const std::string& what, const std::string& role) {
      if (!list_lost) return;
      ++lost_frames[sequence.name + " (" + Variant(sequence) + ") " + what + " " + role + ": " +
                    ReaderWord(core, role) + (frame.colon_dark ? ", colon dark" : ", colon lit")];
    };
    published.emplace_back();
    for (const auto& [role, truth] : frame.truth) {
      const std::string& now_published = published.back()[role] = Published(state, role);
      if (!truth.empty()) shown[role].insert(truth);
      FieldCounts& field = counts.fields[role];
      int& blank_frames = blank[role];
      blank_frames = !truth.empty() && now_published.empty() ? blank_frames + 1 : 0;
      field.longest_blank = std::max(field.longest_blank, blank_frames);
      if (list_lost && blank_frames > 0) {
        BlankStretch& stretch = stretches[role];
        if (blank_frames == 1) stretch.from = i;
        if (stretch.shown.empty() || stretch.shown.back() != truth) stretch.shown.push_back(truth);
        ++stretch.words[ReaderWord(core, role)];
      } else if (stretches.count(role) != 0) {
        PrintBlank(sequence, role, stretches[role], i);
        stretches.erase(role);
      }
      if (blank_frames > counts.longest_blank) {
        counts.longest_blank = blank_frames;
        counts.longest_blank_role = role;
      }
      if (now_published == truth) {
        ++counts.right;
        ++field.right;
      } else if (now_published.empty()) {
        ++counts.none;
        ++field.none;
        note_lost("none", role);
      } else if (shown[role].count(now_published) != 0) {
        ++counts.stale;
        ++field.stale;
      } else {
        ++counts.wrong;
        ++field.wrong;
        if (list_wrong) {
          std::printf("wrong: %s (%s) frame %zu %.2f s %s: %s for %s\n", sequence.name.c_str(), Variant(sequence).c_str(),
                      i, frame.time, role.c_str(), now_published.c_str(), truth.empty() ? "none" : truth.c_str());
        }
      }
    }
    const std::string clock = Published(state, "clock");
    published_clock.push_back(clock);
    for (const RoleReading& reading : core.Readings()) {
      if (reading.role == "clock" && !clock.empty() && reading.status != "raw" && reading.status != "ok") {
        ++counts.clock_held;
        note_lost("held", "clock");
      }
    }
  }
  for (const auto& [role, stretch] : stretches) PrintBlank(sequence, role, stretch, frames.size());
  // A tick: the frame the clock first shows a new time; its delay, the frames until it is published.
  for (size_t i = 1; i < frames.size(); ++i) {
    const std::string& time = frames[i].truth.at("clock");
    if (time == frames[i - 1].truth.at("clock")) continue;
    size_t j = i;
    while (j < frames.size() && frames[j].truth.at("clock") == time && published_clock[j] != time) ++j;
    if (j < frames.size() && published_clock[j] == time) {
      counts.tick_delays.push_back(static_cast<int>(j - i));
    } else {
      ++counts.ticks_missed;
    }
  }
  // A jump: the frame the field first shows its new value; its delay, the frames until what the
  // field shows (a clock or a shot clock runs on from it) is published, before the field's next jump.
  auto first_frame = [&frames](double at) {
    size_t i = 0;
    while (i < frames.size() && frames[i].time + 1e-9 < kOnAirEventStart + at) ++i;
    return i;
  };
  for (const OnAirJump& jump : sequence.jumps) {
    const size_t i = first_frame(jump.at);
    if (i >= frames.size()) continue;
    size_t end = frames.size();
    for (const OnAirJump& next : sequence.jumps) {
      if (next.role == jump.role && next.at > jump.at) end = std::min(end, first_frame(next.at));
    }
    const std::string value = frames[i].truth.at(jump.role);
    size_t j = i;
    while (j < end && published[j][jump.role] != frames[j].truth.at(jump.role)) ++j;
    const bool on_air = j < end;
    if (on_air) {
      counts.jump_delays.push_back(static_cast<int>(j - i));
    } else {
      ++counts.jumps_missed;
    }
    if (list_jumps) {
      char delay[32] = "never";
      if (on_air) std::snprintf(delay, sizeof delay, "%.2f s", (j - i) * kOnAirFrameSeconds);
      std::printf("jump: %s (%s) %.2f s %s to %s: %s\n", sequence.name.c_str(), Variant(sequence).c_str(),
                  frames[i].time, jump.role.c_str(), value.c_str(), delay);
    }
  }
  ++counts.sequences;
}

int Median(std::vector<int> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace
}  // namespace tessvark

int main(int argc, char** argv) {
  using namespace tessvark;
  std::string only;
  std::set<std::string> corpora;
  bool variants = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--class") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else if (std::strcmp(argv[i], "--corpus") == 0 && i + 1 < argc) {
      corpora.insert(argv[++i]);
    } else if (std::strcmp(argv[i], "--base") == 0) {
      variants = false;
    } else if (std::strcmp(argv[i], "--wrong") == 0) {
      list_wrong = true;
    } else if (std::strcmp(argv[i], "--lost") == 0) {
      list_lost = true;
    } else if (std::strcmp(argv[i], "--jumps") == 0) {
      list_jumps = true;
    } else if (std::strcmp(argv[i], "--fields") == 0) {
      list_fields = true;
    } else if (std::strcmp(argv[i], "--every") == 0 && i + 1 < argc) {
      read_every = static_cast<size_t>(std::max(1, std::atoi(argv[++i])));
    } else {
      std::fprintf(stderr,
                   "usage: %s [--class TEXT] [--corpus NAME]... [--base] [--every N] [--wrong] [--lost] [--jumps] "
                   "[--fields]\n",
                   argv[0]);
      return 2;
    }
  }
  std::vector<std::string> order;
  std::map<std::string, Counts> classes;
  // The corpora by the names --corpus takes.
  using Corpus = std::vector<OnAirSequence> (*)(bool);
  const std::pair<const char*, Corpus> named[] = {{"glitch", OnAirCorpus},
                                                  {"lasting", OnAirLastingCorpus},
                                                  {"going-on", OnAirGoingOnCorpus},
                                                  {"side-light", OnAirSideLightCorpus},
                                                  {"misreading", OnAirMisreadingCorpus}};
  std::vector<OnAirSequence> corpus;
  for (const auto& [name, make] : named) {
    if (!corpora.empty() && corpora.count(name) == 0) continue;
    for (OnAirSequence& sequence : make(variants)) corpus.push_back(std::move(sequence));
  }
  for (const OnAirSequence& sequence : corpus) {
    if (!only.empty() && sequence.name.find(only) == std::string::npos) continue;
    if (classes.count(sequence.name) == 0) order.push_back(sequence.name);
    Play(sequence, classes[sequence.name]);
  }
  std::printf("%-60s %4s %6s %6s %6s %6s  %5s %6s %6s %6s  %5s  %5s %6s %6s %6s  %5s\n",
              "class (frames of every field)", "seqs", "right", "stale", "wrong", "none", "ticks", "median", "max",
              "missed", "held", "jumps", "median", "max", "missed", "blank");
  auto most = [](const std::vector<int>& delays) {
    return delays.empty() ? -1 : *std::max_element(delays.begin(), delays.end());
  };
  Counts all;
  for (const std::string& name : order) {
    const Counts& c = classes[name];
    std::printf("%-60.60s %4d %6d %6d %6d %6d  %5zu %6d %6d %6d  %5d  %5zu %6d %6d %6d  %5d %s\n", name.c_str(),
                c.sequences, c.right, c.stale, c.wrong, c.none, c.tick_delays.size() + c.ticks_missed,
                Median(c.tick_delays), most(c.tick_delays), c.ticks_missed, c.clock_held,
                c.jump_delays.size() + c.jumps_missed, Median(c.jump_delays), most(c.jump_delays), c.jumps_missed,
                c.longest_blank, c.longest_blank_role.c_str());
    if (list_fields) {
      for (const auto& [role, f] : c.fields) {
        std::printf("  %-58s %4s %6d %6d %6d %6d%70d\n", role.c_str(), "", f.right, f.stale, f.wrong, f.none,
                    f.longest_blank);
      }
    }
    all.sequences += c.sequences;
    all.right += c.right;
    all.stale += c.stale;
    all.wrong += c.wrong;
    all.none += c.none;
  }
  std::printf("%-60s %4d %6d %6d %6d %6d\n", "all", all.sequences, all.right, all.stale, all.wrong, all.none);
  std::printf("frames are 0.04 s apart; a tick's or a jump's delay is in frames from the first frame that shows it;\n"
              "held: frames the clock's value stood while its reading had none; blank: the most frames in a row a\n"
              "field showed a value and none was published, and which field\n");
  for (const auto& [what, frames] : lost_frames) std::printf("%5d  %s\n", frames, what.c_str());
  return 0;
}
