#pragma once

#include "mysql/Connection.h"

#include <QString>

// The operator reads Portuguese. The database client's common connection failures are told in
// Portuguese words, with the client's own text kept after them (it is what an administrator
// searches for); once connected, the server is asked to word its own errors in Portuguese.
namespace update {

// A failed connection to host, for the operator: the Portuguese words, then the original text.
// Failures without Portuguese words of their own keep only the original text.
QString connectionErrorText(const mysql::Error &error, const QString &host);

// Asks the server for its error messages in Portuguese, for this session. A server without
// them (or without the setting) keeps its own language: that is no reason to fail.
void askForPortugueseMessages(mysql::Connection &connection);

// How an open connection travels, for the summaries and the history: the protocol and the
// cipher ("TLSv1.3 TLS_AES_256_GCM_SHA384"), or kNotEncrypted.
QString encryptionText(const mysql::Connection &connection);
inline constexpr const char *kNotEncrypted = "nenhuma";

// The statement that asks for them, for the connections that are not ours (Qt SQL's).
inline constexpr const char *kPortugueseMessages = "SET lc_messages = 'pt_BR'";

} // namespace update
