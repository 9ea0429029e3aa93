// list and search: records one a line, the fields asked for separated by TABs.
//
//   list [--fields=F,F...] [--header]
//   search TEXT [--fields=F,F...] [--header]     the records whose name holds TEXT
//
// Without --fields a user record shows its number, mark, name, access level, city and times
// on, a kind-1 record its number, mark, number key and hash, as list always showed them.
#include <cstdio>
#include <cstring>

#include "recfile/record_check.h"
#include "tools/recfile_commands.h"
#include "tools/recfile_fields.h"
#include "tools/recfile_text.h"

namespace {

using recfile::UserField;

constexpr int kMostColumns = 32;
constexpr const UserField* kRecordNumber = nullptr;  // the column of the record's number

struct Listing {
  const Tool* tool;
  int columns;
  const UserField* column[kMostColumns];
  bool header;
  bool searching;
  char text[RF_KEY_SIZE];  // search: what the name must hold, in upper case
  size_t text_length;
  uint32_t shown;
};

// Whether the stored name (up to its terminator, at most room bytes) holds text, both with
// the letters a to z as A to Z and every other byte as it is, as names are compared.
bool name_holds(const unsigned char* name, int room, const char* text, size_t length) {
  size_t name_length = 0;
  while (name_length < static_cast<size_t>(room) && name[name_length] != 0) ++name_length;
  for (size_t start = 0; start + length <= name_length; ++start) {
    size_t i = 0;
    while (i < length &&
           recfile::upper_ascii(name[start + i]) == static_cast<unsigned char>(text[i])) {
      ++i;
    }
    if (i == length) return true;
  }
  return false;
}

void list_record(void* context, uint32_t number, const unsigned char* r) {
  Listing* listing = static_cast<Listing*>(context);
  const Tool* tool = listing->tool;
  if (listing->searching &&
      !name_holds(r + recfile::kNameOffset, RF_KEY_SIZE - 1, listing->text, listing->text_length)) {
    return;
  }
  ++listing->shown;
  if (tool->kind != 0) {
    printf("%u\t%u\t%u\t0x%04X\n", number, r[recfile::kMarkOffset],
           recfile::get32(r + recfile::kShortNumberOffset),
           recfile::get16(r + recfile::kShortHashOffset));
    return;
  }
  for (int i = 0; i < listing->columns; ++i) {
    if (i > 0) putchar('\t');
    if (listing->column[i] == kRecordNumber) {
      printf("%u", number);
    } else {
      print_user_field(tool, *listing->column[i], r);
    }
  }
  putchar('\n');
}

// The columns of --fields=F,F...: "record" or a field's name, each as often as asked.
bool take_columns(Listing* listing, const char* names, Complaint* complaint) {
  listing->columns = 0;
  for (const char* p = names;; ++p) {
    const char* end = strchr(p, ',');
    size_t length = end == nullptr ? strlen(p) : static_cast<size_t>(end - p);
    const UserField* field = find_user_field(p, length);
    bool record = length == 6 && memcmp(p, "record", 6) == 0;
    if ((field == nullptr && !record) || listing->columns == kMostColumns) {
      complain(complaint, "no field %.*s: the fields are record, %s", static_cast<int>(length), p,
               "mark, name, logon_date, ... hash (recfile --help)");
      return false;
    }
    listing->column[listing->columns++] = record ? kRecordNumber : field;
    if (end == nullptr) return true;
    p = end;
  }
}

void take_default_columns(Listing* listing) {
  const UserField* const kDefault[] = {kRecordNumber,       &recfile::kUserMark,
                                       &recfile::kUserName, &recfile::kUserAccessLevel,
                                       &recfile::kUserCity, &recfile::kUserTimesOn};
  listing->columns = 0;
  for (const UserField* field : kDefault) listing->column[listing->columns++] = field;
}

void print_header(const Listing& listing) {
  if (listing.tool->kind != 0) {
    printf("record\tmark\tnumber\thash\n");
    return;
  }
  for (int i = 0; i < listing.columns; ++i) {
    printf("%s%s", i > 0 ? "\t" : "",
           listing.column[i] == kRecordNumber ? "record" : listing.column[i]->name);
  }
  putchar('\n');
}

// The options among the words; the first other word is search's TEXT. False with a
// complaint when a word does not fit.
bool read_listing_words(CommandCall* call, Listing* listing) {
  take_default_columns(listing);
  bool text_given = false;
  for (int i = 0; i < call->args; ++i) {
    const char* word = call->arg[i];
    const char* value = nullptr;
    if (strcmp(word, "--header") == 0) {
      listing->header = true;
    } else if (option_value(word, "--fields", &value)) {
      if (call->tool->kind != 0) {
        complain(&call->complaint, "--fields is for sets of kind 0");
        return false;
      }
      if (!take_columns(listing, value, &call->complaint)) return false;
    } else if (listing->searching && !text_given) {
      if (!key_from_input(word, call->tool->utf8, listing->text, &call->complaint)) return false;
      for (char& c : listing->text) c = static_cast<char>(recfile::upper_ascii(c));
      listing->text_length = strlen(listing->text);
      text_given = true;
    } else {
      complain_usage(call);
      return false;
    }
  }
  if (listing->searching && !text_given) {
    complain_usage(call);
    return false;
  }
  return true;
}

Outcome run_listing(CommandCall* call, bool searching) {
  Listing listing = {};
  listing.tool = call->tool;
  listing.searching = searching;
  if (!read_listing_words(call, &listing)) return Outcome::unusable;
  if (listing.header) print_header(listing);
  WholeSetResult result = record_file_list(call->tool->file, list_record, &listing);
  if (result == WholeSetResult::no_paths) return Outcome::failed;
  if (result == WholeSetResult::records_not_listed) {
    fprintf(stderr, "recfile: records past number 65535 are not listed\n");
  }
  if (searching && listing.shown == 0) {
    fprintf(stderr, "recfile: no record's name holds that text\n");
    return Outcome::failed;
  }
  return Outcome::succeeded;
}

}  // namespace

bool option_value(const char* word, const char* option, const char** value) {
  size_t length = strlen(option);
  if (strncmp(word, option, length) != 0 || word[length] != '=') return false;
  *value = word + length + 1;
  return true;
}

Outcome command_list(CommandCall* call) {
  return run_listing(call, false);
}

Outcome command_search(CommandCall* call) {
  return run_listing(call, true);
}
