/* o-log: statement texts fit for the driver's log. A statement text may carry a password (CREATE USER ...
 * IDENTIFIED BY, ALTER USER ... REPLACE, CONNECT user/password); every text the driver logs goes through
 * ORA_MaskSecrets first, which reads the text with the statement scanner's own rule for quoted texts and
 * comments (o-sql), so that what it takes for a literal is what the scanner sent to Oracle as one. */
#ifndef BRV_DRV_ORA8_O_LOG_H
#define BRV_DRV_ORA8_O_LOG_H

#include <cstddef>
#include <string>

/* A copy of a statement text fit for the log: the password after IDENTIFIED BY (also in CONNECT ... and
 * ALTER USER ... REPLACE) and after the slash of user/password are replaced by asterisks. Quotes and
 * comments are respected; the text is cut to limit bytes. */
std::string ORA_MaskSecrets(const char *sql, size_t limit = 1024);

#endif
