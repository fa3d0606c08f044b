// The table of remote terminals heard on the spy server: one entry per
// terminal (HWID, INIP) with the advertisement version it describes and the
// sources its full advertisements announced. Short advertisements of a version
// not held lead to a full-information request; entries silent for more than
// 180000 ms are aged out.
//
// Memory follows what is actually heard, never what a packet claims: an
// entry's source room grows with the source records received (up to its
// NUMS), and the table holds at most kMaxTerminals entries. A terminal counts
// as confirmed once it is heard again at least kTerminalConfirmMs after its
// entry was made: a flood of made-up terminals, each heard once, never gets
// there, while a genuine terminal advertises every few seconds. When the
// table is full a new terminal takes the place of the unconfirmed terminal
// heard least recently, or of the confirmed one heard least recently when
// none is unconfirmed. Two recency lists, one per kind, make that choice
// without a walk of the table.
#pragma once

#include <cstdint>

class CMessage;
class CMsg2;
class CRUdpLayer3Client;

struct TerminalEntry;

struct TerminalSource {
  TerminalEntry* terminal;
  uint32_t id;  // S001..., 0 marks a free entry
  uint32_t PSID;
  uint32_t FSID;
  uint8_t FAST;
  char PSNM[17];  // at most 16 bytes and a NUL
};

// Source ids run from S000 to S999: one bit each marks those an entry holds.
constexpr int kSourceIdBits = 1000;

struct TerminalEntry {
  TerminalEntry* next;
  TerminalEntry** link;       // the pointer that points to this entry in the list
  TerminalEntry* index_next;  // the next entry of its bucket in the table's index
  TerminalEntry* newer;       // the recency list of its kind (confirmed or not)
  TerminalEntry* older;
  uint32_t registered;  // tick count when the entry was made
  uint32_t last_heard;  // tick count
  bool confirmed;       // heard again at least kTerminalConfirmMs after it was made
  uint16_t HWID;
  uint32_t ADVV;
  uint32_t INIP;
  char name[33];            // at most 32 bytes of ATRN and a NUL
  uint16_t NUMS;            // source entries the entry may hold (the NUMS first heard, bounded)
  uint16_t filled;          // source entries filled, sources[0] to sources[filled - 1]
  uint16_t room;            // source entries allocated
  TerminalSource* sources;  // null while room is 0
  uint8_t held[kSourceIdBits / 8];  // the source ids filled in, S000 in bit 0 of byte 0
};

// Entries of one kind, from the one heard least recently to the one heard
// last.
struct TerminalRecency {
  TerminalEntry* oldest = nullptr;
  TerminalEntry* newest = nullptr;
};

// Newest first. Owns its entries. The index finds an entry by (HWID, INIP)
// without walking the list; it is made with the first entry.
struct TerminalTable {
  TerminalEntry* head = nullptr;
  int count = 0;
  TerminalRecency unconfirmed;  // every entry is in one of the two
  TerminalRecency confirmed;
  bool full_reported = false;       // the replacement of silent terminals was logged
  TerminalEntry** index = nullptr;  // kTerminalIndexBuckets chains

  TerminalTable() = default;
  TerminalTable(const TerminalTable&) = delete;
  TerminalTable& operator=(const TerminalTable&) = delete;
  ~TerminalTable();
};

// Frees every entry; the table is as new.
void ClearTerminalTable(TerminalTable& table);

constexpr uint32_t kTerminalAgeLimitMs = 180000;
// A terminal heard again this long after its entry was made is confirmed.
constexpr uint32_t kTerminalConfirmMs = 1000;
// Distinct source ids ("S" and three digits) that can exist: no entry gets
// room for more source entries than this, whatever NUMS a packet claims.
constexpr uint16_t kMaxTerminalSources = 1000;
// Terminals the table holds at most: a large audio network with room to
// spare; 1000 terminals of 240 sources take about 10 MB.
constexpr int kMaxTerminals = 1000;
constexpr uint32_t kTerminalIndexBuckets = 2048;

// A zero-filled entry that may hold `nums` source entries (at most
// kMaxTerminalSources; NUMS holds the bound given); the room for them is
// allocated as they arrive. Null when memory is exhausted. Freed with
// FreeTerminalEntry.
TerminalEntry* NewTerminalEntry(uint32_t nums);
void FreeTerminalEntry(TerminalEntry* entry);

// Processes one message of the spy server. With a counter it may send one
// full-information request through `client` and then adds 1 to *counter; with
// none it sends nothing. Returns 1 when the table changed, else 0.
int HandleTerminalAdvert(TerminalTable& table, CMessage* msg, CRUdpLayer3Client* client,
                         int* counter);

// The entry that an advertisement, given as the bytes received, would do no
// more than renew: one of a terminal held at the version it gives, short, or
// full with only sources the entry holds already. Null whenever the message
// must be decoded and handled to know what it does: any other message, bytes
// that do not decode whole, or a field looked at given twice or in another
// type than the adverts use. Changes nothing.
TerminalEntry* FindRenewedTerminal(const TerminalTable& table, const uint8_t* data,
                                   uint32_t length);
// Marks the entry FindRenewedTerminal found for these bytes as heard at
// `now` (confirming it when due): what HandleTerminalAdvert does with that
// message, without decoding it (and without its lines in the spy debug
// output). False, with nothing done, when there is none.
bool RenewHeldTerminal(TerminalTable& table, const uint8_t* data, uint32_t length, uint32_t now);

// Where a full-information request to a terminal goes: port 4001 when its
// envelope had no PVER (0), else its terminal record's UDPC, 4000 when that
// is 0 or absent.
uint16_t FullInfoRequestPort(uint32_t pver, uint16_t udpc);
// The full-information request: READ holding ADVD (INT8, 1).
void BuildFullInfoRequest(CMsg2* out);

// Removes the entries not heard for more than 180000 ms. Returns 1 when at
// least one was removed, else 0.
int AgeTerminalTable(TerminalTable& table);

// The entry of terminal (hwid, inip), or null.
TerminalEntry* FindTerminal(const TerminalTable& table, uint16_t hwid, uint32_t inip);
// Number of entries.
int TerminalCount(const TerminalTable& table);
