#pragma once
// CorvaLink variable lists: the panel orders its variable list with the server in
// numbered parts, then reads each part's "name=value" lines per cycle, by the
// ReadFile CGI or by one UDP datagram exchange per part. Main worker thread only.
#include <cstdint>
#include <functional>

struct PpoNode;

constexpr int CL_UDP_PART = 1400;
constexpr int CL_UDP_REPLY_SIZE = 16384;
// A UDP part that brings no datagram, in time or late, for this long fails its read.
constexpr int CL_UDP_SILENCE_SECONDS = 30;

extern uint32_t cgiOrderListMaxSize;
extern int32_t orderPartCount;
// The last UDP reply (at most CL_UDP_REPLY_SIZE - 1 bytes and a terminator).
extern char udpReply[CL_UDP_REPLY_SIZE];

int CL_readCgiSettings(char* buffer);
int CL_orderValues(const char* host, const char* orderText, char* reply);
int CL_readFileValues(const char* host, const char* clientId, char* reply);
// Stores the lines of the reply from the cursor on; answers the values stored and
// moves the cursor. Empties the reply.
int CL_storeReadFileReply(char* reply, PpoNode** cursor);
int CLUDP_readFile(const char* host, const char* partName, char* reply);
// One datagram into buffer (at most size bytes): its length, or below 0 when none
// came (a real error in *error, a time-out leaves it 0).
using ClDatagramSource = std::function<int(char* buffer, int size, int32_t* error)>;
// Joins the datagrams of one reply into reply (at most limit bytes): more are read
// while each was one full part, the text does not yet end in '\n' and room is left.
// Answers the bytes joined; *error the error that ended it, 0 for none.
int CLUDP_assembleParts(char* reply, int limit, int32_t* error, const ClDatagramSource& next);
int CLUDP_request(uint32_t ipv4, uint16_t port, const char* data, int length, char* reply, int* size);
int CLUDP_readReply();
void CLUDP_logReadSize(int size);
// True while a UDP socket is kept.
bool CLUDP_isOpen();
void CLUDP_close();

// Registers the CorvaLink and TBox operations with the PPO store and fills the
// store's hooks for late UDP replies, readVal lists and CGI escaping.
void CL_registerProtocols();
// Back to program start (tests).
void CL_resetLists();
