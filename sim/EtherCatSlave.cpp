/*
 * Answers ZEM requests from a table of scripted objects kept per target port. Start takes one free
 * port and routes the slaves' whole net id to it, so requests for different slaves arrive in the
 * one Handle. Handle parses the body, records the access, then chooses between silence, the group
 * handler, a scripted error, Read and Write before it sends the reply. The mutex guards the slave
 * table and the access list; Entry, Read and Write take no lock and rely on their caller holding
 * it.
 */
#include "sim/EtherCatSlave.h"
#include <algorithm>
#include <cstring>
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"
#include "framework/ZemTypes.h"
#include "platform/ResultCodes.h"
#include "sim/MessageRouter.h"

namespace sim {

namespace {

uint32_t Key(uint16_t index, uint8_t subindex)
{
    // Keys sort by index first, then subindex (0x6000 subindex 1 gives 0x600001), so one index's
    // entries lie together in the map; Entry depends on that order.
    return uint32_t(index) << 8 | subindex;
}

}  // namespace

CSimEtherCatSlaves::CSimEtherCatSlaves(CSimMessageRouter& router, const HuxNetId& componentNetId)
    : m_router(router), m_netId(componentNetId)
{
    m_netId.b[4] = kSimEtherCatNetIdByte4;
    m_netId.b[5] = kSimEtherCatNetIdByte5;
}

CSimEtherCatSlaves::~CSimEtherCatSlaves()
{
    // The registered callback holds this object's pointer, so the port has to be given up before
    // the members go.
    Stop();
}

bool CSimEtherCatSlaves::Start()
{
    if (m_bStarted) return true;
    m_wPort = m_router.GetFreePort();
    if (!m_wPort || !m_router.RegisterLocalPort(m_wPort, [this](HuxHeader* m) { Handle(m); }, "EtherCatSlaves"))
        return false;
    HuxRouteRegistration route{};
    route.reg.kind = 0;
    route.reg.port = m_wPort;
    route.reg.fixed80 = 80;
    route.targetNetId = m_netId;
    if (m_router.AddRoute(&route) != 0) {
        // Without the route no slave request would arrive, so the port is given back and a later
        // Start begins afresh.
        m_router.UnregisterLocalPort(m_wPort);
        return false;
    }
    m_bStarted = true;
    return true;
}

void CSimEtherCatSlaves::Stop()
{
    if (!m_bStarted) return;
    // The route is named by net id, so m_netId must still hold the value Start used.
    m_router.RemoveRoute(&m_netId);
    m_router.UnregisterLocalPort(m_wPort);
    m_bStarted = false;
}

void CSimEtherCatSlaves::SetObject(uint16_t port, uint16_t index, uint8_t subindex, std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slaves[port].objects[Key(index, subindex)] = std::move(bytes);
}

void CSimEtherCatSlaves::SetObjectError(uint16_t port, uint16_t index, uint32_t result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slaves[port].errors[index] = result;
}

void CSimEtherCatSlaves::SetSilent(uint16_t port, bool silent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slaves[port].silent = silent;
}

std::vector<uint8_t> CSimEtherCatSlaves::Object(uint16_t port, uint16_t index, uint8_t subindex) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_slaves.find(port);
    bool found = false;
    return it == m_slaves.end() ? std::vector<uint8_t>() : Entry(it->second, index, subindex, &found);
}

std::vector<CSimEtherCatSlaves::Access> CSimEtherCatSlaves::Accesses() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accesses;
}

void CSimEtherCatSlaves::ClearAccesses()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accesses.clear();
}

std::vector<uint8_t> CSimEtherCatSlaves::Entry(const Slave& s, uint16_t index, uint8_t subindex, bool* pFound)
{
    auto it = s.objects.find(Key(index, subindex));
    *pFound = it != s.objects.end();
    if (*pFound) return it->second;
    if (subindex != 0) return {};
    // Subindex 0 of a record: the highest subindex it has.
    auto last = s.objects.lower_bound(Key(index, 0xFF) + 1);
    // The search gave the first key past this index (0x600100 for index 0x6000), so the entry
    // before it is the index's last. There is none if the map starts here, and the check below
    // catches a neighbour from a lower index.
    if (last == s.objects.begin()) return {};
    --last;
    if ((last->first >> 8) != index) return {};
    *pFound = true;
    return {uint8_t(last->first & 0xFF)};
}

uint32_t CSimEtherCatSlaves::Read(Slave& s, uint32_t offset, uint32_t length, std::vector<uint8_t>& out) const
{
    const uint16_t index = uint16_t(offset >> 16);
    const uint8_t subindex = uint8_t(offset);
    bool found = false;
    if (!(offset & kSimCoeCompleteAccess)) {
        out = Entry(s, index, subindex, &found);
        if (!found) return qv::ZEMERR_NOTFOUND;
    } else {
        // Complete access: the entries from the subindex on; subindex 0 takes two bytes.
        std::vector<uint8_t> count = Entry(s, index, 0, &found);
        if (!found || count.empty()) return qv::ZEMERR_NOTFOUND;
        // The count goes out as a 16-bit little-endian word ahead of the entries: with a single
        // two-byte entry at subindex 1 the answer is 01 00 and then those two bytes. Unset
        // subindexes in between add nothing.
        if (subindex == 0) out = {count[0], 0};
        for (uint32_t sub = subindex ? subindex : 1; sub <= count[0]; ++sub) {
            bool has = false;
            std::vector<uint8_t> e = Entry(s, index, uint8_t(sub), &has);
            out.insert(out.end(), e.begin(), e.end());
        }
    }
    // A longer object is cut to the requested length and still reported as success.
    if (out.size() > length) out.resize(length);
    return 0;
}

uint32_t CSimEtherCatSlaves::Write(Slave& s, uint32_t offset, const std::vector<uint8_t>& data)
{
    const uint16_t index = uint16_t(offset >> 16);
    const uint8_t subindex = uint8_t(offset);
    if (!(offset & kSimCoeCompleteAccess)) {
        s.objects[Key(index, subindex)] = data;
        return 0;
    }
    // Complete access: the data fills the entries from the subindex on in their present sizes; an
    // object without entries takes it whole as the first.
    size_t at = 0;
    uint32_t sub = subindex ? subindex : 1;
    // The first two bytes are the count word that Read puts there; they are skipped, not stored.
    if (subindex == 0) at = 2;
    bool any = false;
    for (; sub <= 0xFF && at < data.size(); ++sub) {
        auto it = s.objects.find(Key(index, uint8_t(sub)));
        // A gap in the subindexes ends the write, and data left after it is dropped once an entry
        // has been filled.
        if (it == s.objects.end()) break;
        any = true;
        // Entries keep their size. Seven bytes from subindex 0 on entries of 2 and 4 bytes fill
        // the first, then three bytes of the second, whose last byte stays as it was.
        const size_t n = std::min(it->second.size(), data.size() - at);
        std::copy_n(data.begin() + ptrdiff_t(at), n, it->second.begin());
        at += n;
    }
    if (!any && at < data.size())
        s.objects[Key(index, uint8_t(sub))] = std::vector<uint8_t>(data.begin() + ptrdiff_t(at), data.end());
    return 0;
}

void CSimEtherCatSlaves::Handle(const HuxHeader* pMsg)
{
    // Only requests are answered; a response that arrives here is dropped.
    if (pMsg->stateFlags & HUX_STATE_RESPONSE) return;
    const HuxAddr requester{pMsg->sourceNetId, pMsg->sourcePort};
    // The reply goes out under the address the request was sent to, which names the slave, not
    // under the shared port m_wPort.
    const HuxAddr self{pMsg->targetNetId, pMsg->targetPort};
    const uint16_t flags = uint16_t(pMsg->stateFlags | HUX_STATE_RESPONSE);
    CBoundedReader in(pMsg + 1, pMsg->cbData);
    Access a;
    a.command = pMsg->cmdId;
    a.port = pMsg->targetPort;
    a.invokeId = pMsg->invokeId;
    uint32_t writeLength = 0;
    bool sound = (pMsg->stateFlags & HUX_STATE_ZEMCMD) && in.Le32(a.group) && in.Le32(a.offset) && in.Le32(a.length);
    if (sound && a.command == ZemCmdReadWrite) sound = in.Le32(writeLength);
    if (sound && a.command == ZemCmdWrite) writeLength = a.length;
    // A read asks for zero bytes here, so a null pointer counts as a failure below only when write
    // data was announced.
    const uint8_t* data = sound ? in.Take(writeLength) : nullptr;
    if (!sound || (writeLength && !data) ||
        (a.command != ZemCmdRead && a.command != ZemCmdWrite && a.command != ZemCmdReadWrite)) {
        m_router.Send(requester, self, pMsg->cmdId, flags, pMsg->invokeId, nullptr, 0, qv::HUXERR_UNKNOWNCMD);
        return;
    }
    if (writeLength) a.data.assign(data, data + writeLength);

    uint32_t result = 0;
    std::vector<uint8_t> answer;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Recorded before the silence check, so requests to a silent slave show up in Accesses
        // too.
        m_accesses.push_back(a);
        // A port never scripted gets an empty slave here: its reads answer not found, and a write
        // creates the object.
        Slave& s = m_slaves[a.port];
        if (s.silent) return;
        auto error = s.errors.find(uint16_t(a.offset >> 16));
        // Read-write goes to the group handler even for the CoE group. This test comes before the
        // scripted errors, so those affect plain CoE reads and writes only.
        if (a.group != kSimCoeIndexGroup || a.command == ZemCmdReadWrite) {
            GroupHandler handler = m_groupHandler;
            // The handler runs unlocked because it may call SetObject or Object, which take the
            // same non-recursive mutex. The slave reference and the error iterator are not used
            // after this.
            lock.unlock();
            if (!handler || !handler(a, &result, &answer)) result = qv::ZEMERR_INVALIDGRP;
        } else if (error != s.errors.end()) {
            result = error->second;
        } else if (a.command == ZemCmdRead) {
            result = Read(s, a.offset, a.length, answer);
        } else {
            result = Write(s, a.offset, a.data);
        }
    }
    // A failed request carries no data, even if the handler filled some in.
    if (result) answer.clear();
    if (a.command == ZemCmdWrite) {
        uint8_t body[kZemResultResSize];
        StoreLe32(body, result);
        m_router.Send(requester, self, pMsg->cmdId, flags, pMsg->invokeId, body, sizeof body);
        return;
    }
    // Read has already kept to this limit; the cut is for answers from the group handler.
    if (answer.size() > a.length) answer.resize(a.length);
    std::vector<uint8_t> body(kZemReadResHeadSize + answer.size());
    StoreLe32(body.data(), result);
    StoreLe32(body.data() + 4, uint32_t(answer.size()));
    if (!answer.empty()) std::memcpy(body.data() + kZemReadResHeadSize, answer.data(), answer.size());
    m_router.Send(requester, self, pMsg->cmdId, flags, pMsg->invokeId, body.data(), uint32_t(body.size()));
}

}  // namespace sim
