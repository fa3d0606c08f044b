// The terminal table: entering terminals and their sources from full
// advertisements, renewing them on every advertisement of the same version,
// asking for full information on a version not held, and ageing out the
// silent ones. An entry's source entries grow with the records received; a
// full table makes room by dropping the unconfirmed terminal heard least
// recently (a confirmed one only when none is left), found at the old end of
// a recency list.
#include "advert/terminal_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "advert/advert_fields.h"
#include "advert/advert_sender.h"
#include "platform/tick.h"
#include "rudp/inet.h"
#include "rudp/msg2.h"
#include "rudp/msg_scan.h"
#include "rudp/rudp_layers.h"
#include "state/identity.h"
#include "state/log.h"
#include "state/settings.h"

namespace {

constexpr uint16_t kFirstSourceRoom = 8;  // one piece of a full advertisement

// Copies at most `max` bytes of a BYTES field into `out` (room for max + 1),
// zero-terminated; empty when the field is absent or of another type.
void CopyBytesField(CMsg2* msg, uint32_t id, char* out, uint16_t max) {
  memset(out, 0, max + 1u);
  if (msg->GetType(id) != BYTES) return;
  const uint8_t* data = msg->GetBytes(id);
  uint16_t length = msg->GetLength(id);
  if (data) memcpy(out, data, length < max ? length : max);
}

uint32_t BucketOf(uint16_t hwid, uint32_t inip) {
  uint32_t key = inip * 0x9E3779B1u ^ (uint32_t(hwid) * 0x85EBCA77u);
  return (key ^ (key >> 15)) % kTerminalIndexBuckets;
}

TerminalRecency& RecencyOf(TerminalTable& table, const TerminalEntry* entry) {
  return entry->confirmed ? table.confirmed : table.unconfirmed;
}

void Unqueue(TerminalRecency& list, TerminalEntry* entry) {
  (entry->newer ? entry->newer->older : list.newest) = entry->older;
  (entry->older ? entry->older->newer : list.oldest) = entry->newer;
  entry->newer = entry->older = nullptr;
}

void QueueNewest(TerminalRecency& list, TerminalEntry* entry) {
  entry->newer = nullptr;
  entry->older = list.newest;
  (list.newest ? list.newest->newer : list.oldest) = entry;
  list.newest = entry;
}

// The entry was heard at `now`: it moves to the newest end of its recency
// list, of the confirmed ones once it is heard kTerminalConfirmMs or more
// after it was made.
void NoteHeard(TerminalTable& table, TerminalEntry* entry, uint32_t now) {
  Unqueue(RecencyOf(table, entry), entry);
  if (!entry->confirmed && now - entry->registered >= kTerminalConfirmMs) entry->confirmed = true;
  entry->last_heard = now;
  QueueNewest(RecencyOf(table, entry), entry);
}

// Puts the entry at the head of the list, at the newest end of its recency
// list and into the index; false when the index cannot be had.
bool Link(TerminalTable& table, TerminalEntry* entry) {
  if (!table.index) {
    table.index =
        static_cast<TerminalEntry**>(calloc(kTerminalIndexBuckets, sizeof(TerminalEntry*)));
    if (!table.index) return false;
  }
  entry->next = table.head;
  if (table.head) table.head->link = &entry->next;
  entry->link = &table.head;
  table.head = entry;
  TerminalEntry** bucket = &table.index[BucketOf(entry->HWID, entry->INIP)];
  entry->index_next = *bucket;
  *bucket = entry;
  QueueNewest(RecencyOf(table, entry), entry);
  ++table.count;
  return true;
}

// Unlinks the entry from the lists and the index and frees it.
void Remove(TerminalTable& table, TerminalEntry* gone) {
  *gone->link = gone->next;
  if (gone->next) gone->next->link = gone->link;
  Unqueue(RecencyOf(table, gone), gone);
  TerminalEntry** at = &table.index[BucketOf(gone->HWID, gone->INIP)];
  while (*at != gone) at = &(*at)->index_next;
  *at = gone->index_next;
  FreeTerminalEntry(gone);
  --table.count;
}

// Unlinks and frees the entry `at` points to.
void RemoveAt(TerminalTable& table, TerminalEntry** at) {
  Remove(table, *at);
}

// When the table is full, removes the unconfirmed entry heard least recently,
// or the confirmed one when none is unconfirmed, and says so the first time.
void MakeRoom(TerminalTable& table) {
  if (table.count < kMaxTerminals) return;
  TerminalEntry* gone =
      table.unconfirmed.oldest ? table.unconfirmed.oldest : table.confirmed.oldest;
  if (!gone) return;
  if (!table.full_reported) {
    table.full_reported = true;
    log_message(LOG_LEVEL_WARNING,
                "%s terminal table full (%d terminals): a new terminal replaces the unconfirmed "
                "one heard least recently, or the confirmed one when none is left\n",
                SERVICE_NAME, kMaxTerminals);
  }
  Remove(table, gone);
}

TerminalEntry* Find(const TerminalTable& table, uint16_t hwid, uint32_t inip) {
  if (!table.index) return nullptr;
  TerminalEntry* entry = table.index[BucketOf(hwid, inip)];
  while (entry && (entry->HWID != hwid || entry->INIP != inip)) entry = entry->index_next;
  return entry;
}

// What the terminal record of an advertisement says.
struct Heard {
  int type;
  uint32_t pver;
  CMsg2* term;
  uint32_t inip;
  uint16_t hwid;
  uint32_t advv;
};

void SendFullInfoRequest(CRUdpLayer3Client* client, const Heard& heard) {
  CMessage request;
  BuildFullInfoRequest(&request);
  RUdpAddr to;
  to.SetAddress(heard.inip);
  to.SetPort(FullInfoRequestPort(heard.pver, heard.term->GetInt16(adv::UDPC)));
  client->SendMsg(to, &request, RUDP_DGRM);  // a lost request is repeated on the next short advert
}

int HandleShort(TerminalTable& table, TerminalEntry* current, const Heard& h, uint32_t now,
                CRUdpLayer3Client* client, int* counter) {
  if (current) {
    if (dbg_spy) {
      printf("%s %s Heard %s [%d] ADVV=%d\n", dbg_time(), SERVICE_NAME,
             FormatDottedAddress(h.inip).text, h.hwid, static_cast<int>(h.advv));
    }
    NoteHeard(table, current, now);
  } else if (counter) {
    SendFullInfoRequest(client, h);
    if (dbg_spy) printf("%s %s Request full info from %d\n", dbg_time(), SERVICE_NAME, h.hwid);
    ++*counter;
  }
  return 0;
}

// A new entry for the terminal; `confirmed` when it replaces a confirmed
// entry of the same terminal (a genuine terminal that moved to a new version
// stays confirmed).
TerminalEntry* Register(TerminalTable& table, const Heard& h, uint32_t now, bool confirmed) {
  MakeRoom(table);
  TerminalEntry* entry = NewTerminalEntry(h.term->GetInt16(adv::NUMS));
  if (!entry) {
    printf("%s out of memory\n", SERVICE_NAME);
    return nullptr;
  }
  if (dbg_spy) {
    printf("%s %s Register term %s (%d) ADVV=%d\n", dbg_time(), SERVICE_NAME,
           FormatDottedAddress(h.inip).text, h.hwid, static_cast<int>(h.advv));
  }
  entry->HWID = h.hwid;
  entry->ADVV = h.advv;
  entry->INIP = h.inip;
  entry->registered = entry->last_heard = now;
  entry->confirmed = confirmed;
  CopyBytesField(h.term, adv::ATRN, entry->name, sizeof entry->name - 1);
  if (!Link(table, entry)) {
    FreeTerminalEntry(entry);
    printf("%s out of memory\n", SERVICE_NAME);
    return nullptr;
  }
  return entry;
}

// Room for one more source entry: doubles the room, up to NUMS. False when
// the entry may hold no more or memory is exhausted.
bool GrowSources(TerminalEntry* entry) {
  if (entry->filled < entry->room) return true;
  if (entry->room >= entry->NUMS) return false;
  uint32_t room = entry->room == 0 ? kFirstSourceRoom : 2u * entry->room;
  if (room > entry->NUMS) room = entry->NUMS;
  void* grown = realloc(entry->sources, room * sizeof(TerminalSource));
  if (!grown) return false;
  entry->sources = static_cast<TerminalSource*>(grown);
  memset(entry->sources + entry->room, 0, (room - entry->room) * sizeof(TerminalSource));
  entry->room = static_cast<uint16_t>(room);
  return true;
}

void IdText(uint32_t id, char text[5]) {
  text[0] = char(id >> 24);
  text[1] = char(id >> 16);
  text[2] = char(id >> 8);
  text[3] = char(id);
  text[4] = 0;
}

// Whether the entry holds the source `id` ("S" and three digits).
bool Holds(const TerminalEntry* entry, uint32_t id) {
  int number = adv::SourceNumber(id);
  return (entry->held[number / 8] >> (number % 8)) & 1;
}

enum class SourceResult { kKnown, kFilled, kNoRoom };

// Fills the next free source entry with the record under `id`, unless one
// already holds that id.
SourceResult AddSource(TerminalEntry* entry, uint32_t id, CMsg2* record) {
  if (Holds(entry, id)) return SourceResult::kKnown;
  if (!GrowSources(entry)) return SourceResult::kNoRoom;
  int number = adv::SourceNumber(id);
  entry->held[number / 8] |= uint8_t(1u << (number % 8));
  TerminalSource& source = entry->sources[entry->filled++];
  source.terminal = entry;
  source.id = id;
  source.PSID = record->GetInt32(adv::PSID);
  source.FSID = record->GetInt32(adv::FSID);
  source.FAST = record->GetInt8(adv::FAST);
  CopyBytesField(record, adv::PSNM, source.PSNM, sizeof source.PSNM - 1);
  if (dbg_spy) {
    char idtext[5];
    IdText(id, idtext);
    printf("%s register %s [%lu] \"%s\"\n", dbg_time(), idtext,
           static_cast<unsigned long>(source.PSID), source.PSNM);
  }
  return SourceResult::kFilled;
}

// One line for the source records of a message that found no room: the
// first of them, and how many more there were.
void ReportUnregistered(const TerminalEntry* entry, uint32_t first, int count) {
  static LogRepeat kind{"failed to register source", LOG_LEVEL_INFO, true};
  if (!log_repeat_allow(kind)) return;  // a terminal may send them many times a second
  char idtext[5];
  IdText(first, idtext);
  if (count == 1) {
    printf(
        "%s failed to register source %d:%s (NUMS=%d).\n"
        "Make sure that terminal doesn't advertise more sources than NUMS.\n",
        SERVICE_NAME, entry->HWID, idtext, entry->NUMS);
  } else {
    printf(
        "%s failed to register source %d:%s and %d more (NUMS=%d).\n"
        "Make sure that terminal doesn't advertise more sources than NUMS.\n",
        SERVICE_NAME, entry->HWID, idtext, count - 1, entry->NUMS);
  }
}

int HandleFull(TerminalTable& table, TerminalEntry* current, CMsg2* envelope, const Heard& h,
               uint32_t now, bool was_confirmed) {
  int changed = 0;
  if (!current) {
    current = Register(table, h, now, was_confirmed);
    if (!current) return 0;
    changed = 1;
  } else {
    if (dbg_spy) {
      printf("%s %s Heard %s [%d] (full) ADVV=%d\n", dbg_time(), SERVICE_NAME,
             FormatDottedAddress(h.inip).text, h.hwid, static_cast<int>(h.advv));
    }
    NoteHeard(table, current, now);
  }
  uint32_t first_unregistered = 0;
  int unregistered = 0;
  for (uint32_t i = 0; i < envelope->GetFieldCount(); ++i) {
    CMsg2::FieldView field = envelope->FieldAt(i);
    // A field of the source form that holds no record is not a source.
    if (!adv::IsSourceId(field.id) || field.type != MSG || !field.msg) continue;
    // The nested record belongs to the envelope we hold; its getters only
    // move its lookup cursor.
    SourceResult result = AddSource(current, field.id, const_cast<CMsg2*>(field.msg));
    if (result == SourceResult::kFilled) changed = 1;
    if (result == SourceResult::kNoRoom && unregistered++ == 0) first_unregistered = field.id;
  }
  if (unregistered > 0) ReportUnregistered(current, first_unregistered, unregistered);
  return changed;
}

// What the terminal record of an advertisement, as encoded, says; false when
// it does not decode whole or INIP, HWID or ADVV are not there once each in
// their types.
bool ScanTerminalRecord(const EncodedField& term, Heard* h) {
  EncodedMessage record(term.data, term.size);
  EncodedField field;
  int seen[3] = {};
  while (record.Next(&field)) {
    if (field.id == adv::INIP) {
      if (field.type != INT32 || seen[0]++) return false;
      h->inip = static_cast<uint32_t>(field.number);
    } else if (field.id == adv::HWID) {
      if (field.type != INT16 || seen[1]++) return false;
      h->hwid = static_cast<uint16_t>(field.number);
    } else if (field.id == adv::ADVV) {
      if (field.type != INT32 || seen[2]++) return false;
      h->advv = static_cast<uint32_t>(field.number);
    }
  }
  return record.Complete() && seen[0] == 1 && seen[1] == 1 && seen[2] == 1;
}

// Source ids an advertisement's scan keeps for the look-up that follows; a
// message with more is scanned once more for them.
constexpr int kScannedSources = 32;

// What one scan of an advertisement, as encoded, finds.
struct ScannedAdvert {
  Heard heard{};
  int sources = 0;  // source records
  uint32_t ids[kScannedSources];
};

// The type, the terminal and the source ids of an advertisement, as encoded;
// false when the message does not decode whole or ADVT and TERM are not
// there once each in their types.
bool ScanAdvert(const uint8_t* data, uint32_t length, ScannedAdvert* scan) {
  EncodedMessage message(data, length);
  EncodedField field, term;
  int seen[2] = {};
  while (message.Next(&field)) {
    if (field.id == adv::ADVT) {
      if (field.type != INT8 || seen[0]++) return false;
      scan->heard.type = static_cast<int>(field.number);
    } else if (field.id == adv::TERM) {
      if (field.type != MSG || seen[1]++) return false;
      term = field;
    } else if (adv::IsSourceId(field.id) && field.type == MSG) {
      if (scan->sources < kScannedSources) scan->ids[scan->sources] = field.id;
      ++scan->sources;
    }
  }
  return message.Complete() && seen[0] == 1 && seen[1] == 1 &&
         ScanTerminalRecord(term, &scan->heard);
}

// True when the entry holds every source record of the advertisement already.
bool HoldsAllSources(const TerminalEntry* entry, const ScannedAdvert& scan, const uint8_t* data,
                     uint32_t length) {
  if (scan.sources <= kScannedSources) {
    for (int i = 0; i < scan.sources; ++i) {
      if (!Holds(entry, scan.ids[i])) return false;
    }
    return true;
  }
  EncodedMessage message(data, length);
  EncodedField field;
  while (message.Next(&field)) {
    if (adv::IsSourceId(field.id) && field.type == MSG && !Holds(entry, field.id)) return false;
  }
  return true;
}

}  // namespace

TerminalEntry* FindRenewedTerminal(const TerminalTable& table, const uint8_t* data,
                                   uint32_t length) {
  ScannedAdvert scan;
  if (!ScanAdvert(data, length, &scan)) return nullptr;
  const Heard& h = scan.heard;
  if (h.type != kAdvertFull && h.type != kAdvertShort) return nullptr;
  TerminalEntry* entry = Find(table, h.hwid, h.inip);
  if (!entry || entry->ADVV != h.advv) return nullptr;
  if (h.type == kAdvertFull && !HoldsAllSources(entry, scan, data, length)) return nullptr;
  return entry;
}

bool RenewHeldTerminal(TerminalTable& table, const uint8_t* data, uint32_t length, uint32_t now) {
  TerminalEntry* entry = FindRenewedTerminal(table, data, length);
  if (entry) NoteHeard(table, entry, now);
  return entry != nullptr;
}

uint16_t FullInfoRequestPort(uint32_t pver, uint16_t udpc) {
  if (pver == 0) return 4001;
  return udpc != 0 ? udpc : 4000;
}

void BuildFullInfoRequest(CMsg2* out) {
  out->Clear();
  out->SetCode(adv::READ);
  out->SetInt8(adv::ADVD, 1);
}

TerminalTable::~TerminalTable() {
  ClearTerminalTable(*this);
  free(index);
}

void ClearTerminalTable(TerminalTable& table) {
  while (table.head) RemoveAt(table, &table.head);
  table.count = 0;
  table.unconfirmed = table.confirmed = TerminalRecency{};
  table.full_reported = false;
}

TerminalEntry* NewTerminalEntry(uint32_t nums) {
  if (nums > kMaxTerminalSources) nums = kMaxTerminalSources;
  auto* entry = static_cast<TerminalEntry*>(calloc(1, sizeof(TerminalEntry)));
  if (!entry) return nullptr;
  entry->NUMS = static_cast<uint16_t>(nums);
  return entry;
}

void FreeTerminalEntry(TerminalEntry* entry) {
  if (!entry) return;
  free(entry->sources);
  free(entry);
}

int HandleTerminalAdvert(TerminalTable& table, CMessage* msg, CRUdpLayer3Client* client,
                         int* counter) {
  Heard h{};
  h.type = msg->GetInt8(adv::ADVT);
  h.term = msg->GetMsg(adv::TERM);
  if (!h.term || (h.type != kAdvertFull && h.type != kAdvertShort)) return 0;
  h.pver = msg->GetInt(adv::PVER);
  h.inip = h.term->GetInt32(adv::INIP);
  h.hwid = h.term->GetInt16(adv::HWID);
  h.advv = h.term->GetInt32(adv::ADVV);
  uint32_t now = GetTickCount();

  int changed = 0;
  bool was_confirmed = false;
  TerminalEntry* current = Find(table, h.hwid, h.inip);
  if (current && current->ADVV != h.advv) {
    was_confirmed = current->confirmed;
    Remove(table, current);
    current = nullptr;
    changed = 1;
  }
  if (h.type == kAdvertShort) return changed | HandleShort(table, current, h, now, client, counter);
  return changed | HandleFull(table, current, msg, h, now, was_confirmed);
}

int AgeTerminalTable(TerminalTable& table) {
  uint32_t now = GetTickCount();
  int removed = 0;
  TerminalEntry** at = &table.head;
  while (*at) {
    TerminalEntry* entry = *at;
    if (now - entry->last_heard <= kTerminalAgeLimitMs) {
      at = &entry->next;
      continue;
    }
    if (dbg_spy) printf("%s Delete term %d %s\n", dbg_time(), entry->HWID, entry->name);
    RemoveAt(table, at);
    removed = 1;
  }
  return removed;
}

TerminalEntry* FindTerminal(const TerminalTable& table, uint16_t hwid, uint32_t inip) {
  return Find(table, hwid, inip);
}

int TerminalCount(const TerminalTable& table) {
  return table.count;
}
