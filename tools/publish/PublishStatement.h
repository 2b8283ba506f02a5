#pragma once
// Freshness statements (signature/Freshness.h) as vqpublish writes them: "<file>.fresh"
// beside each file that changes in place on a server, the statement and its signature
// line in one file, put in place by one rename, so that a mirror never serves a
// statement with the signature of another. The serial names a release of the file:
// it is kept while the file's bytes stay those of the statement and raised above the
// one served when they change.
#include <cstdint>
#include <string>
#include <vector>

#include "signature/Freshness.h"

class PublishArgs;

// How the serial of a new release is chosen: one more than the highest served
// (the statement in the served tree after, and the one already beside the file),
// or the one given. Without either statement, the clock.
struct SerialChoice {
    std::string after;       // "--after SERVERDIR": the folder of the tree being served
    std::int64_t serial = 0; // "--serial N"; 0 when not given
};

// Reads "--after" and "--serial" (a serial of 1 to 2^63-1). False with a message.
bool ParseSerialChoice(const PublishArgs& args, SerialChoice& choice, std::string& error);
// The same options again, for a subcommand run by another one.
void AppendSerialChoice(const SerialChoice& choice, std::vector<std::string>& args);

// Reads the statement at statementPath in either form (with its signature line, or
// the older one without), without checking any signature. 1 when read, 0 when there
// is no such file, -1 when it cannot be read or parsed (why says so).
int ReadStatementFile(const std::string& statementPath, FreshStatement& statement, std::string& why);

// Checks the signature of the statement at statementPath with a public key: its
// signature line or, in the older form, statementPath + ".sig". False with why.
bool VerifyStatementFile(const std::string& publicKey, const std::string& statementPath, FreshStatement& statement,
                         std::string& why);

// Signs statement and puts it at statementPath, statement and signature line in one
// file, by one rename; a ".sig" left beside it by the older form is removed after.
bool WriteSignedStatement(const std::string& privateKey, const std::string& statementPath,
                          const FreshStatement& statement, std::string& error);

// The statement of a release of the file named name (under the base) whose bytes
// have the MD5 md5, for the file at path, expiring days from now. Its serial and
// epoch are those served when the MD5 is the one served; otherwise the epoch served
// and a serial above the one served (choice). False with a message when the serial
// given is not above the one served, or a served statement cannot be read.
bool PlanFreshStatement(const std::string& path, const std::string& name, const std::string& md5, int days,
                        const SerialChoice& choice, FreshStatement& statement, std::string& error);

// Renews the statement of the file at path (named name): a later expiry, the same
// serial, epoch and MD5. With newEpoch, the epoch goes up by one, the serial is the
// time now and the MD5 the file's. A file without a statement gets a new one (of the
// next epoch too, with newEpoch: players may have taken one before it was lost). False
// with a message when the file's bytes no longer match its statement (a new release
// is published with sign or tree) or the statement cannot be read.
bool RefreshFreshStatement(const std::string& privateKey, const std::string& path, const std::string& name, int days,
                           bool newEpoch, std::string& error);
