#pragma once
// Siemens S7 controllers with the older web server (target state 7): variables are
// read and written through the web server's "__S7Sys" service, which carries S7
// protocol jobs (read and write of a data-block area) in the HTTP body. Each cycle
// one data block is read in part blocks into an image; the page's variables are
// decoded from it by their symbol entries. Main worker thread only.
#include <cstddef>
#include <cstdint>
#include <vector>

struct TcrEntry;
struct HttpRequest;
struct HttpReply;

// S7 data type codes (those of S7 ANY pointers).
namespace s7_type {
constexpr int32_t Bool = 1;
constexpr int32_t Byte = 2;
constexpr int32_t Char = 3;
constexpr int32_t Word = 4;
constexpr int32_t Int = 5;
constexpr int32_t Dword = 6;
constexpr int32_t Dint = 7;
constexpr int32_t Real = 8;
constexpr int32_t Date = 9;
constexpr int32_t TimeOfDay = 10;
constexpr int32_t Time = 11;
constexpr int32_t S5Time = 12;
constexpr int32_t DateAndTime = 14;
constexpr int32_t String = 19;
constexpr int32_t Counter = 28;
constexpr int32_t Timer = 29;
}  // namespace s7_type

constexpr int32_t S7_AREA_DATA_BLOCK = 0x84;
constexpr int32_t S7_JOB_HEAD_SIZE = 24;
// Bytes of S7 acknowledgement in front of the data of a read reply.
constexpr int32_t S7_ACK_SIZE = 18;
constexpr uint16_t S7_FIRST_PDU_REFERENCE = 2068;
// Largest block (the largest S7 data block) and part count taken from a page.
constexpr int32_t S7_MAX_BLOCK_BYTES = 65535;
// Largest job body (head and data item of a 254-character STRING).
constexpr int32_t S7_MAX_JOB_SIZE = 300;

// The address of a variable or of the block.
struct S7BlockItem {
  int32_t type;
  int32_t count;
  int32_t area;
  int32_t dbNumber;
  int32_t byteOffset;
  int32_t bitOffset;
};

// The block-read settings of the start page.
struct S7BlockSettings {
  int32_t rack;
  int32_t slot;
  int32_t partSize;
  int32_t partCount;
  S7BlockItem block;               // count = total bytes of the block
  std::vector<uint8_t> image;      // total bytes
  std::vector<uint8_t> partFlags;  // partCount flags
  std::vector<uint8_t> imageRead;  // per byte of the image: 1 when this cycle's reply carried it
  bool usable;                     // the settings describe a block that can be read
};
const S7BlockSettings& S7_blockSettings();

void S7_resetBlockState();
void S7_readBlockSettings(char* buffer);
// One cycle's read: 1 when every part block with variables came, else 0 (a part
// that fails fails the read).
int S7_readValues(const char* host, char* reply);
int S7_writeBlockValue(const char* host, const char* name, const char* value);
int S7_getBlock(const uint8_t* job, int32_t length, char** body, int32_t* bodyLength);
int S7_putBlock(const uint8_t* job, int32_t length);
int32_t S7_buildJobPdu(int32_t function, const S7BlockItem* item, uint8_t* out, int32_t count, const uint8_t* data,
                       int32_t dataLength);
// 1 when the symbol entry yields an address.
int S7_parseItemAddress(S7BlockItem* item, const TcrEntry* symbol);
int32_t S7_transportSize(int32_t type);
int32_t S7_typeBits(int32_t type);
int32_t S7_itemByteLength(const S7BlockItem* item);
// The data item of a write (header and value); bytes written, 0 for none.
int32_t S7_encodeValue(uint8_t* out, const S7BlockItem* item, const char* text);
// Decodes at most `available` bytes of data into text (256 bytes).
void S7_decodeValue(const S7BlockItem* item, char* text, const uint8_t* data, int32_t available);
float S7_swapReal(const uint8_t* bytes);
int S7_onBlockReply(HttpRequest* request, HttpReply* reply);
// A read reply of the part at position (bytes long) into the image: the data after
// the acknowledgement, whole at its declared length. False, with a line and nothing
// taken, for a reply that does not carry it so.
bool S7_takePartReply(int32_t position, int32_t bytes, const uint8_t* body, int32_t length);
// The page's variables from the image: those whose bytes this cycle's replies
// carried; the others of the block get the failed-read mark.
void S7_decodeImage();

// Registers the block operations (target state 7) with the PPO store.
void S7_registerBlockProtocol();
// Back to program start (tests): settings, kept reply and the PDU reference.
void S7_resetBlocks();
