// The receipt checker over any bytes: up to three receipts (split at form feeds), checked as one
// account and made into a certificate, the way --check-report and --certificate read them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "certificate.h"
#include "receipt_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<qxshred::ReceiptText> receipts;
    std::size_t begin = 0;
    while (receipts.size() < 3) {
        const std::size_t end = input.find('\f', begin);
        receipts.push_back(qxshred::receiptFromText("r" + std::to_string(receipts.size()),
                                                    input.substr(begin, end - begin)));
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    // No host: nothing on this machine is looked at.
    const qxshred::ReceiptCheck check = qxshred::checkReceipts(receipts, {});
    for (const qxshred::FileVerdict& file : check.files) (void)file.line();
    (void)check.passed(true);
    (void)qxshred::certificateHtml(receipts, check, false, {});
    return 0;
}
