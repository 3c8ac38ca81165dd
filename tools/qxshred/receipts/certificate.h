// `qxshred --certificate RECEIPT... --output FILE.html`: the check of the receipts as a page a
// person reads and signs. One self-contained HTML file (no outside resources, no script) that
// prints on A4 and Letter alike: the verdict first, then whether the receipts' chain and
// signatures hold, then the record as a certificate of sanitization asks for it (method, tool,
// verification, each file), naming the method for what it is (an overwrite of files, which is
// not sanitization of the media), with blank lines for the signatures of whoever performed and
// validated it.
#ifndef QX_TOOLS_QXSHRED_CERTIFICATE_H
#define QX_TOOLS_QXSHRED_CERTIFICATE_H

#include <string>
#include <vector>

#include "receipt_check.h"

namespace qxshred {

// What the page says that the receipts do not: given on the command line, "" when not.
struct CertificateFields {
    std::string organisation;
    std::string location;
    std::string performedBy;
};

// `bytes` as HTML text: escaped as printablePath escapes a line for a person (so a byte that is
// not valid UTF-8, a control character or a bidirectional control is the text \xHH and cannot
// reorder the page), then &, <, >, " and ' as references, so that nothing in a receipt is markup
// or reaches the page unseen.
std::string htmlText(const std::string& bytes);

// The page for `receipts` as `check` judged them.
std::string certificateHtml(const std::vector<ReceiptText>& receipts, const ReceiptCheck& check,
                            bool strict, const CertificateFields& fields = {});

// The whole of --certificate: reads and checks the receipts (against the public key at
// `keyPath` unless it is ""), writes the page to `output` (replaced whole, never one of the
// receipts); the exit status is that of --check-report.
int certificateCommand(const std::vector<std::string>& paths, const std::string& output,
                       bool strict, const std::string& keyPath = "",
                       const CertificateFields& fields = {});

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_CERTIFICATE_H
