// The node list: a run of each node with its trace on and its writes held, then one line.
#include "status/nodes.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "platform/change_watch.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_trace.h"
#include "status/explain.h"
#include "status/live_screen.h"
#include "status/output.h"
#include "status/run.h"
#include "status/text_util.h"

namespace {

// Where each field of a node's line begins, and how many cells it may take. Nothing is
// written in column 80, so that no line runs on into the next.
struct Field {
  int column;
  int width;
  const char* heading;
};
constexpr Field kPlace = {1, 2, " #"};
constexpr Field kNode = {4, 9, "Node"};
constexpr Field kCaller = {14, 22, "Caller"};
constexpr Field kCity = {37, 18, "From"};
constexpr Field kLevel = {56, 2, "Lv"};
constexpr Field kRate = {59, 11, "DCE Rate"};
constexpr Field kLeft = {71, 9, "Time Left"};
constexpr Field kReason = {14, 66, nullptr};  // in place of the caller's fields

constexpr int kHeadingRow = 2;
constexpr int kFirstRow = 3;
constexpr int kMoreRow = kFirstRow + kNodesShown;  // 23
constexpr int kClosingRow = kMoreRow + 1;          // 24: the last row stays free

struct NodeList {
  int count = 0;  // nodes named, shown or not
  const char* const* directories = nullptr;
  int run_argc = 0;
  const char** run_argv = nullptr;  // argv[0], the node's /G, the switches before --nodes
  char directory_switch[kHostPathMax + 3] = "";
  FileTrace trace;
  RunReport report;
  Output out;
};

// The field's text cut to its width, written at its column.
void put_field(const Output& out, int row, const Field& field, int16_t colour, const char* text) {
  char cut[kPieceRoom];
  int n = static_cast<int>(strlen(text));
  if (n > field.width) n = field.width;
  memcpy(cut, text, static_cast<size_t>(n));
  cut[n] = 0;
  out_goto(out, field.column, row);
  out_colour(out, colour);
  out_text(out, cut);
}

// The directory's last name: what follows its last separator, the trailing ones aside.
void last_name(const char* directory, char* out, int room) {
  int end = static_cast<int>(strlen(directory));
  while (end > 1 && (directory[end - 1] == '\\' || directory[end - 1] == '/')) --end;
  int start = end;
  while (start > 0 && directory[start - 1] != '\\' && directory[start - 1] != '/') --start;
  if (start == end) start = 0;  // nothing but separators: the text itself
  int n = end - start < room - 1 ? end - start : room - 1;
  memcpy(out, directory + start, static_cast<size_t>(n));
  out[n] = 0;
}

// One node, read as a run of it reads: /G its directory, the other switches as given.
void read_node(NodeList* list, int node, ChangeWatch* watch) {
  snprintf(list->directory_switch, sizeof(list->directory_switch), "/G%s", list->directories[node]);
  list->run_argv[1] = list->directory_switch;
  list->report = RunReport{};
  file_trace_begin(&list->trace);  // writes held: the node's cache is its own runs' to write
  list->report.files = &list->trace;
  make_run(list->run_argc, list->run_argv, RunMode::look, &list->report);
  file_trace_end();
  if (watch != nullptr) watch_traced_files(list->trace, watch);
}

void paint_node(const NodeList& list, int node) {
  const Output& out = list.out;
  const RunReport& report = list.report;
  int row = kFirstRow + node;
  char text[kPieceRoom];
  snprintf(text, sizeof(text), "%2d", node + 1);
  put_field(out, row, kPlace, out.colours.wf, text);
  last_name(list.directories[node], text, sizeof(text));
  put_field(out, row, kNode, out.colours.du, text);
  if (no_caller_reason(report, text, sizeof(text))) {
    put_field(out, row, kReason, out.colours.wf, text);
    return;
  }
  put_field(out, row, kCaller, out.colours.du, report.display_name);
  user_text(report.record, UserText::city, text, sizeof(text));
  put_field(out, row, kCity, out.colours.du, text);
  char level[2] = {user_access_level(report.record), 0};
  put_field(out, row, kLevel, out.colours.du, level);
  put_field(out, row, kRate, out.colours.du, report.rate.text);
  snprintf(text, sizeof(text), "%5ld min", static_cast<long>(report.times.minutes_left));
  put_field(out, row, kLeft, out.colours.du, text);
}

void paint_frame(const Output& out) {
  out_clear(out);
  out_colour(out, out.colours.of);
  out_text(out, "ZEBLIN: v");
  out_colour(out, out.colours.hf);
  out_text(out, ZEBLIN_VERSION);
  out_colour(out, out.colours.of);
  out_text(out, ",  nodes");
  LocalTime now;
  if (!moment_to_local(clock_now(), &now)) now = LocalTime{};
  out_time_line(out, 1, "Time Now:", now);
  for (const Field& field : {kPlace, kNode, kCaller, kCity, kLevel, kRate, kLeft}) {
    put_field(out, kHeadingRow, field, out.colours.wf, field.heading);
  }
}

void paint_nodes(void* context, bool painted, ChangeWatch* watch) {
  auto* list = static_cast<NodeList*>(context);
  int shown = list->count < kNodesShown ? list->count : kNodesShown;
  if (painted) paint_frame(list->out);
  for (int node = 0; node < shown; ++node) {
    read_node(list, node, watch);
    if (painted) paint_node(*list, node);
  }
  if (!painted) return;
  if (list->count > shown) {
    char more[kPieceRoom];
    int hidden = list->count - shown;
    snprintf(more, sizeof(more), "%d more node%s not shown: the list holds %d", hidden,
             hidden == 1 ? "" : "s", kNodesShown);
    put_field(list->out, kMoreRow, {1, 79, nullptr}, list->out.colours.wf, more);
  }
  out_goto(list->out, 1, kClosingRow);
  out_colour(list->out, list->out.colours.fg);
}

}  // namespace

int show_nodes(const WholeArguments& whole, int argc, const char* const* argv) {
  auto* list = new (std::nothrow) NodeList;
  const char** run_argv = new (std::nothrow) const char*[whole.switch_count + 2];
  const char** directories = new (std::nothrow) const char*[argc];
  if (list == nullptr || run_argv == nullptr || directories == nullptr) return 1;
  // The switches before --nodes, after the node's own /G (the first /G counts).
  run_argv[0] = argv[0];
  list->run_argc = 2;
  for (int i = 1; i < whole.switch_count; ++i) run_argv[list->run_argc++] = argv[i];
  run_argv[list->run_argc] = nullptr;
  list->run_argv = run_argv;
  for (int i = whole.nodes_at + 1; i < argc; ++i) {
    if (is_node_directory(argv[i])) directories[list->count++] = argv[i];
  }
  list->directories = directories;
  // The frame's colours are the defaults, /M and NO_COLOR as a run takes them.
  RunSettings settings;
  read_switches(whole.switch_count, argv, &settings);
  list->out = make_output(settings);

  int status = 0;
  if (whole.watch) {
    status = keep_painted({paint_nodes, list});
  } else {
    paint_nodes(list, true, nullptr);
  }
  delete[] directories;
  delete[] run_argv;
  delete list;
  return status;
}
