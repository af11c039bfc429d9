#!/usr/bin/env python3
"""Writes the anti-spam test corpus: a few hundred varied mails of our own, ham and spam.

The mails are made from templates and a fixed seed, so a run writes the same files every time:
    tools/spamcorpus/make_corpus.py data/antispam/corpus/mails
Kinds: personal mail, replies, mailing-list mail, newsletters, notifications, calendar invitations,
mail with attachments, mail in other charsets (Japanese, Chinese, Korean, Cyrillic, Central European,
Greek, Turkish, UTF-16), internal mail, mail relayed by Microsoft 365, Gmail, over IPv6, authenticated
submission and relays that write only a helo or an address; advance-fee, pharmacy, phishing, stock,
loan, dating and replica spam, spam in East-Asian and Cyrillic charsets, HTML-only and image spam,
base64-hidden text, forged and missing headers, forged Received chains, and the standard anti-spam
test string.  Ham and spam are about even.
"""

import base64
import os
import quopri
import random
import re
import sys

SEED = 20261226

FIRST = ["Anna", "Bernd", "Carla", "David", "Elena", "Frank", "Greta", "Hugo", "Ines", "Jonas",
         "Karin", "Lukas", "Mira", "Nils", "Olga", "Paul", "Rita", "Sven", "Tanja", "Uwe"]
LAST = ["Berger", "Claussen", "Dietrich", "Engel", "Fischer", "Graf", "Hahn", "Imhof", "Jung",
        "Keller", "Lorenz", "Maurer", "Neumann", "Ott", "Peters", "Roth", "Schulz", "Vogel"]
ORGS = ["northwind-trading.com", "brightlake.org", "kestrel-labs.net", "oakridge-consulting.com",
        "bluefin-software.de", "harbourview.co.uk", "meridian-print.com", "alpenglow.ch"]
FREEMAIL = ["gmail.com", "yahoo.com", "hotmail.com", "outlook.com", "gmx.de", "aol.com",
            "mail.ru", "yandex.ru"]
SPAM_DOMAINS = ["best-deals-online.top", "pharma-direct.xyz", "winner-notice.info",
                "secure-verify-account.com", "cheap-watches.biz", "loan-approval-now.net",
                "hot-singles-nearby.club", "stock-alert-daily.com", "prize-claim-center.ru",
                "mega-bonus.icu"]
LOCAL_DOMAIN = "talvex-mail.com"
MX = "mx1." + LOCAL_DOMAIN
WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

HAM_SENTENCES = [
    "Thanks for sending the draft over yesterday.",
    "I have gone through the figures and they look fine to me.",
    "Could we move the meeting to Thursday afternoon?",
    "The storage migration is planned for the weekend after next.",
    "Please find my comments on the contract below.",
    "Let me know if the new schedule works for your team.",
    "The build server was down for an hour this morning, it is back now.",
    "I attached the minutes of the last review.",
    "We still need the signed copy of the agreement before the end of the month.",
    "Our train arrives at half past six, so we can meet at the station.",
    "The quarterly report is due on Friday; I will send you the numbers tomorrow.",
    "Can you check whether the invoice from March has been paid?",
    "The workshop was useful, especially the part about backups.",
    "I am out of the office next week with limited access to mail.",
    "Here is the link to the shared folder with the photos from the trip.",
    "The printer on the second floor needs a new toner cartridge.",
    "Happy birthday! Hope you have a great day with the family.",
    "The library book you asked about is available again.",
    "We have updated the rota for the support desk, see the attached table.",
    "The football practice is cancelled on Saturday because of the weather.",
]

SPAM_SENTENCES = {
    "fee": [
        "I am Barrister {name}, the personal attorney to a late foreign contractor.",
        "My client left the sum of US$15,500,000.00 (Fifteen Million Five Hundred Thousand United States Dollars) in a deposit account.",
        "I seek your consent to present you as the next of kin so that the proceeds of this account can be paid to you.",
        "You will receive 40% of the total fund as compensation for your assistance.",
        "This transaction is 100% risk free and legal.",
        "Please reply with your full name, telephone number and bank details to proceed.",
        "Kindly treat this matter as strictly confidential.",
    ],
    "lottery": [
        "Congratulations! Your email address has won the sum of 1,000,000 EUR in our international lottery.",
        "You have been selected as one of the lucky winners of our annual draw.",
        "To claim your prize, contact our claims agent with your winning number.",
        "Your ticket number is {num} and your batch number is {num2}.",
        "Failure to claim within 14 days will result in forfeiture of the prize.",
    ],
    "pharma": [
        "Buy Viagra and Cialis online at the lowest prices, no prescription needed!",
        "Our online pharmacy ships worldwide with discreet packaging.",
        "Save up to 80% on brand and generic medications.",
        "Lose weight fast with our new diet pills, guaranteed results.",
        "Order now and get free shipping on all orders.",
    ],
    "phish": [
        "Dear Customer, we have detected unusual activity on your account.",
        "Your account will be suspended unless you verify your information within 24 hours.",
        "Please click here to verify your account and restore full access.",
        "For your security, confirm your password and billing details.",
        "We apologize for any inconvenience this may cause.",
    ],
    "stock": [
        "This hot stock is about to explode! Get in before the big announcement.",
        "Symbol: {sym} Current price: $0.{num3} Target price: $4.50",
        "Investors who bought last month have already doubled their money.",
        "Watch this company trade on Monday, it could go up 500%.",
    ],
    "loan": [
        "You have been pre-approved for a loan of up to $50,000 regardless of your credit history.",
        "Low interest rates, fast approval, no hidden fees.",
        "Get cash in your account within 24 hours.",
        "Consolidate your debt and lower your monthly payments today!",
    ],
    "dating": [
        "Hi dear, I saw your profile and I want to know you better.",
        "Lonely women in your area are waiting to meet you tonight.",
        "Click the link below to see my private photos.",
        "Join free now, thousands of singles online.",
    ],
    "replica": [
        "Luxury replica watches at unbeatable prices.",
        "Rolex, Omega and Breitling replicas of the highest quality.",
        "Designer handbags from $49, limited time offer.",
        "Worldwide delivery, satisfaction guaranteed.",
    ],
}

GTUBE = "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X"


class Mail:
    def __init__(self, rng):
        self.rng = rng
        self.headers = []

    def add(self, name, value):
        self.headers.append((name, value))

    def render(self, body):
        return "".join(f"{n}: {v}\n" for n, v in self.headers) + "\n" + body


def date_text(rng, base, offset_minutes=0, zone="+0000"):
    """The date `offset_minutes` after `base` (minutes since 1 January 2026, UTC), in the zone given."""
    sign = -1 if zone[0] == "-" else 1
    minute = base + offset_minutes + sign * (int(zone[1:3]) * 60 + int(zone[3:5]))
    day, minute = divmod(minute, 24 * 60)
    month_days = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    m, d = 0, day
    while d >= month_days[m % 12]:
        d -= month_days[m % 12]
        m += 1
    year = 2026 + m // 12
    weekday = WEEKDAYS[(3 + day) % 7]  # 1 January 2026 is a Thursday
    return f"{weekday}, {d + 1} {MONTHS[m % 12]} {year} {minute // 60:02d}:{minute % 60:02d}:{rng.randrange(60):02d} {zone}"


def public_ip(rng):
    first = rng.choice([37, 45, 62, 77, 81, 85, 91, 94, 109, 141, 176, 185, 193, 194, 212, 213, 217])
    return f"{first}.{rng.randrange(1, 255)}.{rng.randrange(1, 255)}.{rng.randrange(1, 254)}"


def private_ip(rng):
    return rng.choice([f"10.{rng.randrange(256)}.{rng.randrange(256)}.{rng.randrange(1, 254)}",
                       f"192.168.{rng.randrange(256)}.{rng.randrange(1, 254)}",
                       f"172.{rng.randrange(16, 32)}.{rng.randrange(256)}.{rng.randrange(1, 254)}"])


def queue_id(rng, n=10):
    return "".join(rng.choice("0123456789ABCDEF") for _ in range(n))


def received(rng, style, helo, rdns, ip, by, date, envelope=None, recipient=None, auth=False):
    """One Received header in the form a common mail server writes."""
    if style == "postfix":
        rd = rdns if rdns else "unknown"
        text = f"from {helo} ({rd} [{ip}])\n\tby {by} (Postfix) with {'ESMTPSA' if auth else 'ESMTPS'} id {queue_id(rng)}"
        if auth:
            text = f"from {helo} ({rd} [{ip}])\n\t(Authenticated sender: {envelope})\n\tby {by} (Postfix) with ESMTPSA id {queue_id(rng)}"
        if recipient:
            text += f"\n\tfor <{recipient}>"
        return text + f"; {date}"
    if style == "sendmail":
        rd = rdns if rdns else f"[{ip}]"
        text = f"from {helo} ({rd} [{ip}])\n\tby {by} (8.17.1/8.17.1) with ESMTP id {queue_id(rng, 14)}"
        if recipient:
            text += f"\n\tfor <{recipient}>"
        return text + f"; {date}"
    if style == "exim":
        host = f"{rdns} ([{ip}])" if rdns else f"[{ip}]"
        text = f"from {host} (helo={helo})\n\tby {by} with {'esmtpsa' if auth else 'esmtp'} (Exim 4.96)\n\t"
        if envelope:
            text += f"(envelope-from <{envelope}>)\n\t"
        text += f"id 1{queue_id(rng, 5)}-000{rng.randrange(100, 999)}-{queue_id(rng, 2)}"
        if recipient:
            text += f"\n\tfor {recipient}"
        return text + f"; {date}"
    if style == "qmail":
        return f"from unknown (HELO {helo}) ({ip})\n  by {by} with SMTP; {date}"
    if style == "local":
        return f"from localhost (localhost [127.0.0.1])\n\tby {by} (Postfix) with ESMTP id {queue_id(rng)}; {date}"
    if style == "m365-internal":
        return (f"from {helo} (2603:10a6:{rng.randrange(100, 999)}:{rng.randrange(10, 99)}::{rng.randrange(10, 99)}) by {by} "
                f"(2603:10a6:{rng.randrange(100, 999)}:{rng.randrange(100, 999)}::{rng.randrange(1, 9)}) with Microsoft SMTP "
                f"Server (version=TLS1_2, cipher=TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384) id 15.20.{rng.randrange(7000, 7999)}."
                f"{rng.randrange(10, 40)}; {date}")
    if style == "helo-only":
        return f"from {helo}\n\tby {by} with SMTP id {queue_id(rng, 8)}; {date}"
    if style == "address-only":
        return f"from [{ip}]\n\tby {by} with ESMTP id {queue_id(rng, 8)}; {date}"
    if style == "submission":
        return (f"from {helo} ({rdns} [{ip}])\n\t(Authenticated sender: {envelope})\n\tby {by} (Postfix) "
                f"with ESMTPSA id {queue_id(rng)}; {date}")
    if style == "exchange":
        return f"from {helo} ({ip}) by {by} (10.{rng.randrange(9)}.{rng.randrange(99)}.{rng.randrange(999)}) with Microsoft SMTP Server id 15.1.{rng.randrange(2000, 2600)}.{rng.randrange(10)}; {date}"
    raise ValueError(style)


def person(rng, domain=None):
    f, l = rng.choice(FIRST), rng.choice(LAST)
    domain = domain or rng.choice(ORGS)
    local = rng.choice([f"{f}.{l}", f"{f[0]}{l}", f"{f}"]).lower()
    return f"{f} {l}", f"{local}@{domain}"


def address(name, addr, rng):
    style = rng.randrange(4)
    if style == 0:
        return f"{name} <{addr}>"
    if style == 1:
        return f'"{name}" <{addr}>'
    if style == 2:
        return addr
    return f"{addr} ({name})"


def paragraphs(rng, sentences, count, fill=None):
    out = []
    for _ in range(count):
        chosen = rng.sample(sentences, min(len(sentences), rng.randrange(2, 5)))
        text = " ".join(chosen)
        if fill:
            text = text.format(**fill)
        out.append(text)
    return out


def wrap(text, width=72):
    words, lines, line = text.split(" "), [], ""
    for w in words:
        if line and len(line) + 1 + len(w) > width:
            lines.append(line)
            line = w
        else:
            line = f"{line} {w}" if line else w
    if line:
        lines.append(line)
    return "\n".join(lines)


def encode_body(text, encoding, charset="utf-8"):
    raw = text.encode(charset, "replace")
    if encoding == "base64":
        b = base64.b64encode(raw).decode()
        return "\n".join(b[i:i + 76] for i in range(0, len(b), 76)) + "\n"
    if encoding == "quoted-printable":
        return quopri.encodestring(raw).decode("ascii")
    return raw.decode(charset, "replace")


def encoded_word(text, charset="utf-8", enc="B"):
    raw = text.encode(charset)
    if enc == "B":
        return f"=?{charset}?B?{base64.b64encode(raw).decode()}?="
    q = "".join(c if c.isalnum() and ord(c) < 128 else ("_" if c == " " else "".join(f"={b:02X}" for b in c.encode(charset))) for c in text)
    return f"=?{charset}?Q?{q}?="


def html_of(paras, rng, links=(), hidden=None, image=None, font_tricks=False):
    parts = ["<html><head><title>" + (paras[0][:40] if paras else "") + "</title></head>",
             '<body style="font-family: Arial, sans-serif">']
    for i, p in enumerate(paras):
        if font_tricks and i == 0:
            parts.append(f'<p><font size="5" color="#ff0000"><b>{p}</b></font></p>')
        else:
            parts.append(f"<p>{p}</p>")
        if i < len(links):
            href, label = links[i]
            parts.append(f'<p><a href="{href}">{label}</a></p>')
    for href, label in links[len(paras):]:
        parts.append(f'<p><a href="{href}">{label}</a></p>')
    if image:
        parts.append(f'<img src="{image}" width="600" height="400" alt="">')
    if hidden:
        parts.append(f'<div style="display:none">{hidden}</div>')
        parts.append(f'<font color="#ffffff" size="1">{hidden}</font>')
    parts.append("</body></html>")
    return "\n".join(parts) + "\n"


class Generator:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.counter = 0

    def chain(self, mail, kind, sender_domain, envelope, recipient, day):
        """Received lines from the sender's side to our MX, topmost (ours) first."""
        rng = self.rng
        hops = []
        date_off = 0
        if kind == "internal":
            hops.append(received(rng, "postfix", f"ws{rng.randrange(99)}.{LOCAL_DOMAIN}", f"ws.{LOCAL_DOMAIN}",
                                 private_ip(rng), MX, date_text(rng, day), recipient=recipient))
            hops.append(received(rng, "local", "", "", "", f"ws.{LOCAL_DOMAIN}", date_text(rng, day, -1)))
            return hops
        if kind == "none":
            return hops
        ip = public_ip(rng)
        if kind == "plain":
            host = f"mail{rng.randrange(1, 9)}.{sender_domain}"
            style = rng.choice(["postfix", "postfix", "sendmail", "exim"])
            hops.append(received(rng, style, host, host, ip, MX, date_text(rng, day), envelope, recipient))
            if rng.random() < 0.6:
                hops.append(received(rng, rng.choice(["postfix", "exim"]), f"client.{sender_domain}",
                                     f"client.{sender_domain}", private_ip(rng), host, date_text(rng, day, -2),
                                     envelope, auth=True))
        elif kind == "freemail":
            host = f"mail-{rng.choice(['ot1', 'wm1', 'sor'])}-f{rng.randrange(10, 99)}.google.com" \
                if sender_domain == "gmail.com" else f"smtp.{sender_domain}"
            hops.append(received(rng, "postfix", host, host, ip, MX, date_text(rng, day), envelope, recipient))
            if sender_domain == "gmail.com":
                hops.append(f"by 2002:a05:6000:{rng.randrange(100, 999)}:b0:{rng.randrange(100, 999)}::{rng.randrange(10)} with SMTP id {queue_id(rng, 12).lower()};\n        {date_text(rng, day, -1)}")
        elif kind == "dynamic":
            rdns = f"dsl-{ip.replace('.', '-')}.dynamic.telecom-{rng.randrange(9)}.net"
            helo = rng.choice([rdns, f"[{ip}]", "localhost", "user-pc", sender_domain])
            hops.append(received(rng, rng.choice(["postfix", "exim"]), helo, rdns, ip, MX, date_text(rng, day),
                                 envelope, recipient))
        elif kind == "nordns":
            helo = rng.choice([f"mail.{sender_domain}", f"{sender_domain}", "ylmf-pc", f"[{ip}]"])
            hops.append(received(rng, "postfix", helo, None, ip, MX, date_text(rng, day), envelope, recipient))
        elif kind == "forged":
            # A chain that claims to come from a big mail service but reaches us from elsewhere.
            fake = rng.choice(["hotmail.com", "yahoo.com", "gmail.com", "mail.ru"])
            rdns = rng.choice([None, f"host{rng.randrange(999)}.static.hosting-{rng.randrange(9)}.com"])
            hops.append(received(rng, "postfix", f"mail.{fake}", rdns, ip, MX, date_text(rng, day), envelope,
                                 recipient))
            hops.append(received(rng, rng.choice(["sendmail", "qmail"]), f"smtp.{fake}", f"smtp.{fake}",
                                 public_ip(rng), f"mx.{fake}", date_text(rng, day, -rng.randrange(1, 3000))))
        elif kind == "qmail":
            hops.append(received(rng, "qmail", f"{sender_domain}", None, ip, MX, date_text(rng, day)))
        elif kind == "m365":
            short = sender_domain.split(".")[0]
            out = f"mail-{rng.choice(['am6', 'db8', 'vi1', 'he1'])}eur0{rng.randrange(1, 6)}on2{rng.randrange(100, 999)}.outbound.protection.outlook.com"
            # The outbound protection host reaches our MX; the tenant's own hops are over IPv6.
            hops.append(received(rng, "postfix", f"EUR0{rng.randrange(1, 6)}-AM6-obe.outbound.protection.outlook.com", out,
                                 f"40.107.{rng.randrange(1, 255)}.{rng.randrange(1, 254)}", MX, date_text(rng, day),
                                 envelope, recipient))
            hops.append(received(rng, "m365-internal", f"AM0PR0{rng.randrange(1, 9)}MB{rng.randrange(1000, 9999)}.eurprd0{rng.randrange(1, 9)}.prod.outlook.com",
                                 None, None, f"AM9PR0{rng.randrange(1, 9)}MB{rng.randrange(1000, 9999)}.eurprd0{rng.randrange(1, 9)}.prod.outlook.com",
                                 date_text(rng, day, -1)))
            del short
        elif kind == "gmail":
            n = rng.randrange(10, 99)
            host = f"mail-wr1-f{n}.google.com"
            hops.append(received(rng, "postfix", host, host, f"209.85.221.{n}", MX, date_text(rng, day), envelope,
                                 recipient))
            hops.append(f"by 2002:a05:6000:{rng.randrange(100, 999)}:b0:{rng.randrange(100, 999)}::{rng.randrange(10)} with SMTP id {queue_id(rng, 12).lower()};\n        {date_text(rng, day, -1)}")
        elif kind == "ipv6":
            host = f"mail.{sender_domain}"
            v6 = f"2a01:4f8:{rng.randrange(0x1000, 0xffff):x}:{rng.randrange(0x1000, 0xffff):x}::{rng.randrange(2, 99)}"
            hops.append(received(rng, "postfix", host, host, "IPv6:" + v6, MX, date_text(rng, day), envelope,
                                 recipient))
        elif kind == "submission":
            host = f"smtp.{sender_domain}"
            hops.append(received(rng, "postfix", host, host, ip, MX, date_text(rng, day), envelope, recipient))
            hops.append(received(rng, "submission", f"[{private_ip(rng)}]", "unknown", private_ip(rng), host,
                                 date_text(rng, day, -1), envelope))
        elif kind == "sparse":
            # Relays that write only a helo, or only an address, behind a plain first hop.
            host = f"mail.{sender_domain}"
            hops.append(received(rng, "postfix", host, host, ip, MX, date_text(rng, day), envelope, recipient))
            hops.append(received(rng, rng.choice(["helo-only", "address-only"]), f"relay.{sender_domain}", None,
                                 private_ip(rng), host, date_text(rng, day, -1)))
        elif kind == "exchange":
            host = f"mail.{sender_domain}"
            hops.append(received(rng, "postfix", host, host, ip, MX, date_text(rng, day), envelope, recipient))
            hops.append(received(rng, "exchange", f"EXCH{rng.randrange(9)}.corp.{sender_domain}",
                                 None, private_ip(rng), f"EDGE{rng.randrange(9)}.corp.{sender_domain}",
                                 date_text(rng, day, -1)))
        return hops

    def envelope(self, mail, chain):
        for hop in chain:
            mail.add("Received", hop)

    def common(self, mail, frm, to, subject, day, msgid_domain, date=True, msgid=True, zone="+0000",
               date_offset=0):
        mail.add("From", frm)
        mail.add("To", to)
        if subject is not None:
            mail.add("Subject", subject)
        if date:
            mail.add("Date", date_text(self.rng, day, date_offset, zone))
        if msgid:
            mail.add("Message-ID", f"<{queue_id(self.rng, 16).lower()}.{self.counter}@{msgid_domain}>")

    def next_name(self, kind):
        self.counter += 1
        return f"{self.counter:03d}-{kind}.eml"

    # Ham ------------------------------------------------------------------------------------
    def ham_personal(self, reply=False, charset=None, attach=False, html=False, internal=False,
                     freemail=False, mobile=False, server=None):
        rng = self.rng
        day = rng.randrange(0, 330 * 24 * 60)
        domain = rng.choice(FREEMAIL[:6]) if freemail else (LOCAL_DOMAIN if internal else rng.choice(ORGS))
        name, addr = person(rng, domain)
        rname, raddr = person(rng, LOCAL_DOMAIN)
        m = Mail(rng)
        m.add("Return-Path", f"<{addr}>")
        kind = "internal" if internal else ("freemail" if freemail else rng.choice(["plain", "plain", "exchange"]))
        self.envelope(m, self.chain(m, server or kind, domain, addr, raddr, day))
        topic = rng.choice(["Project update", "Meeting on Thursday", "Contract draft", "Trip photos",
                            "Invoice March", "Support rota", "Backup workshop", "Weekend plans",
                            "Quarterly figures", "Printer on the second floor"])
        subject = ("Re: " if reply else "") + topic
        if charset == "latin1":
            subject = encoded_word(subject + " - Grüße", "iso-8859-1", "Q") if rng.random() < 0.5 else subject
        elif charset == "utf8":
            subject = encoded_word(subject + " — Überblick", "utf-8", rng.choice("BQ"))
        self.common(m, address(name, addr, rng), address(rname, raddr, rng), subject, day, domain,
                    zone=rng.choice(["+0000", "+0100", "+0200", "-0500"]), date_offset=-rng.randrange(1, 5))
        if reply:
            ref = f"<{queue_id(rng, 12).lower()}@{LOCAL_DOMAIN}>"
            m.add("In-Reply-To", ref)
            m.add("References", ref)
        if rng.random() < 0.5:
            m.add("User-Agent", rng.choice(["Evolution 3.46.4-2",
                                            "Roundcube Webmail/1.6.5", "Mutt/2.2.9 (2022-11-12)"]))
        elif mobile:
            m.add("X-Mailer", "iPhone Mail (21D61)")
        m.add("MIME-Version", "1.0")
        paras = paragraphs(rng, HAM_SENTENCES, rng.randrange(1, 5))
        if charset == "latin1":
            paras.append("Viele Grüße aus München, und schöne Feiertage!")
        elif charset == "utf8":
            paras.append(rng.choice(["Merci beaucoup pour l'invitation, à bientôt !",
                                     "Привет, спасибо за письмо.", "Grüße aus Zürich — bis bald.",
                                     "ありがとうございます。よろしくお願いします。"]))
        text = "Hi " + rname.split()[0] + ",\n\n" + "\n\n".join(wrap(p) for p in paras) + "\n\n" + \
            rng.choice(["Best regards", "Cheers", "Thanks", "Kind regards"]) + ",\n" + name.split()[0] + "\n"
        if reply:
            quoted = "\n".join("> " + line for line in wrap(rng.choice(HAM_SENTENCES) + " " +
                                                               rng.choice(HAM_SENTENCES)).split("\n"))
            text += f"\nOn {date_text(rng, day, -600)}, {rname} wrote:\n{quoted}\n"
        if rng.random() < 0.3:
            text += "\n-- \n" + name + "\n" + domain + "\n"
        cs = {"latin1": "iso-8859-1", "utf8": "utf-8"}.get(charset, rng.choice(["us-ascii", "utf-8"]))
        if cs == "us-ascii" and not text.isascii():
            cs = "utf-8"
        enc = "quoted-printable" if charset == "latin1" else ("base64" if charset == "utf8" and rng.random() < 0.5 else
                                                               ("8bit" if charset else "7bit"))
        text_part = (f"Content-Type: text/plain; charset={cs}; format=flowed\nContent-Transfer-Encoding: {enc}\n\n"
                     + encode_body(text, enc if enc in ("base64", "quoted-printable") else "", cs))
        parts = []
        if html:
            hp = html_of(paras, rng)
            alt_b = f"----=_alt_{queue_id(rng, 8)}"
            parts.append(f"Content-Type: multipart/alternative; boundary=\"{alt_b}\"\n\n--{alt_b}\n{text_part}\n--{alt_b}\n"
                         f"Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
                         f"{encode_body(hp, 'quoted-printable')}\n--{alt_b}--\n")
        else:
            parts.append(text_part)
        if attach:
            kind = rng.choice(["pdf", "csv", "png", "zip", "ics"])
            data = bytes(rng.randrange(256) for _ in range(rng.randrange(300, 3000)))
            if kind == "pdf":
                data = b"%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n" + data
                ct, fname = "application/pdf", "minutes.pdf"
            elif kind == "csv":
                data = "\n".join(f"{i},{rng.randrange(1000)},{rng.choice(LAST)}" for i in range(40)).encode()
                ct, fname = "text/csv", "figures.csv"
            elif kind == "png":
                data = b"\x89PNG\r\n\x1a\n" + data
                ct, fname = "image/png", "photo.png"
            elif kind == "zip":
                data = b"PK\x03\x04" + data
                ct, fname = "application/zip", "documents.zip"
            else:
                data = b"BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nSUMMARY:Review\nEND:VEVENT\nEND:VCALENDAR\n"
                ct, fname = "text/calendar", "invite.ics"
            b64 = base64.b64encode(data).decode()
            b64 = "\n".join(b64[i:i + 76] for i in range(0, len(b64), 76))
            parts.append(f"Content-Type: {ct}; name=\"{fname}\"\nContent-Disposition: attachment; filename=\"{fname}\"\n"
                         f"Content-Transfer-Encoding: base64\n\n{b64}\n")
        if len(parts) == 1:
            header, _, body = parts[0].partition("\n\n")
            for line in header.split("\n"):
                n, _, v = line.partition(": ")
                m.add(n, v)
            return m.render(body)
        b = f"------------{queue_id(rng, 24)}"
        m.add("Content-Type", f"multipart/mixed; boundary=\"{b}\"")
        body = "This is a multi-part message in MIME format.\n"
        for p in parts:
            body += f"--{b}\n{p}\n"
        return m.render(body + f"--{b}--\n")

    def ham_list(self):
        rng = self.rng
        day = rng.randrange(0, 330 * 24 * 60)
        listname = rng.choice(["debian-user", "postgres-general", "kernel-newbies", "rust-users",
                               "photography-club", "city-cyclists"])
        ldomain = rng.choice(["lists.brightlake.org", "lists.kestrel-labs.net", "groups.meridian-print.com"])
        name, addr = person(rng)
        rname, raddr = person(rng, LOCAL_DOMAIN)
        m = Mail(rng)
        m.add("Return-Path", f"<{listname}-bounces+{raddr.replace('@', '=')}@{ldomain}>")
        self.envelope(m, self.chain(m, "plain", ldomain, f"{listname}-bounces@{ldomain}", raddr, day))
        subject = f"[{listname}] " + ("Re: " if rng.random() < 0.6 else "") + \
            rng.choice(["Question about upgrading", "Meeting notes", "Release candidate available",
                        "Ride on Sunday", "Problem with the configuration", "Call for talks"])
        self.common(m, address(name, addr, rng), f"{listname}@{ldomain}", subject, day, addr.split("@")[1],
                    date_offset=-rng.randrange(2, 30))
        m.add("List-Id", f"<{listname}.{ldomain}>")
        m.add("List-Unsubscribe", f"<mailto:{listname}-request@{ldomain}?subject=unsubscribe>")
        m.add("List-Post", f"<mailto:{listname}@{ldomain}>")
        m.add("List-Archive", f"<https://{ldomain}/archives/{listname}/>")
        m.add("Precedence", "list")
        m.add("Sender", f"\"{listname}\" <{listname}-bounces@{ldomain}>")
        if rng.random() < 0.5:
            m.add("In-Reply-To", f"<{queue_id(rng, 10).lower()}@{rng.choice(ORGS)}>")
        m.add("MIME-Version", "1.0")
        m.add("Content-Type", "text/plain; charset=us-ascii")
        m.add("Content-Transfer-Encoding", "7bit")
        text = "\n\n".join(wrap(p) for p in paragraphs(rng, HAM_SENTENCES, rng.randrange(1, 4)))
        text += f"\n\n{name.split()[0]}\n\n_______________________________________________\n{listname} mailing list\n" \
                f"{listname}@{ldomain}\nhttps://{ldomain}/mailman/listinfo/{listname}\n"
        return m.render(text)

    def ham_newsletter(self):
        rng = self.rng
        day = rng.randrange(0, 330 * 24 * 60)
        org = rng.choice(ORGS)
        rname, raddr = person(rng, LOCAL_DOMAIN)
        m = Mail(rng)
        m.add("Return-Path", f"<bounce-{queue_id(rng, 6).lower()}@news.{org}>")
        self.envelope(m, self.chain(m, "plain", f"news.{org}", f"bounce@news.{org}", raddr, day))
        self.common(m, f"{org.split('.')[0].title()} News <news@{org}>", raddr,
                    rng.choice(["Our monthly newsletter", "What's new in spring", "Event invitation",
                                "Product updates for you"]), day, f"news.{org}", date_offset=-1)
        m.add("List-Unsubscribe", f"<https://news.{org}/unsubscribe?id={queue_id(rng, 8)}>")
        m.add("MIME-Version", "1.0")
        paras = paragraphs(rng, HAM_SENTENCES, 3)
        links = [(f"https://www.{org}/news/{rng.randrange(100)}", "Read more"),
                 (f"https://news.{org}/unsubscribe", "Unsubscribe")]
        b = f"=_{queue_id(rng, 12)}"
        m.add("Content-Type", f"multipart/alternative; boundary=\"{b}\"")
        text = "\n\n".join(wrap(p) for p in paras) + f"\n\nRead more: {links[0][0]}\nUnsubscribe: {links[1][0]}\n"
        html = html_of(paras, rng, links)
        body = (f"--{b}\nContent-Type: text/plain; charset=utf-8\n\n{text}\n--{b}\n"
                f"Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
                f"{encode_body(html, 'quoted-printable')}\n--{b}--\n")
        return m.render(body)

    def ham_notification(self):
        rng = self.rng
        day = rng.randrange(0, 330 * 24 * 60)
        m = Mail(rng)
        service = rng.choice(["monitoring", "backup", "ci", "cron"])
        m.add("Return-Path", f"<{service}@{LOCAL_DOMAIN}>")
        self.envelope(m, self.chain(m, "internal", LOCAL_DOMAIN, None, f"admin@{LOCAL_DOMAIN}", day))
        subject = {"monitoring": "[ALERT] Disk usage above 90% on db2",
                   "backup": "Backup report: 0 errors", "ci": "Build #4711 passed",
                   "cron": "Cron <root@ws1> /usr/local/bin/rotate-logs"}[service]
        self.common(m, f"{service}@{LOCAL_DOMAIN}", f"admin@{LOCAL_DOMAIN}", subject, day, LOCAL_DOMAIN,
                    date_offset=-1)
        m.add("Auto-Submitted", "auto-generated")
        lines = [f"{service}: run {rng.randrange(1000, 9999)} finished", f"host: ws{rng.randrange(9)}",
                 f"duration: {rng.randrange(5, 900)} s", f"status: {rng.choice(['ok', 'warning'])}"]
        return m.render("\n".join(lines) + "\n")

    # Spam -----------------------------------------------------------------------------------
    def spam(self, topic, html=False, b64=False, forged=False, missing=False, caps=False, image=False,
             hidden=False, gtube=False):
        rng = self.rng
        day = rng.randrange(0, 330 * 24 * 60)
        sdomain = rng.choice(SPAM_DOMAINS)
        use_free = rng.random() < 0.35
        fdomain = rng.choice(FREEMAIL) if use_free else sdomain
        fname = rng.choice(["Claims Department", "Customer Service", "Dr. " + rng.choice(LAST),
                            "Mrs " + rng.choice(FIRST) + " " + rng.choice(LAST), "Online Pharmacy",
                            "Security Team", "Lotto Int'l", "Investor Alert", ""])
        local = rng.choice(["info", "noreply", "claims", "support", f"user{rng.randrange(1000, 99999)}",
                            rng.choice(FIRST).lower() + str(rng.randrange(10, 999))])
        faddr = f"{local}@{fdomain}"
        rname, raddr = person(rng, LOCAL_DOMAIN)
        m = Mail(rng)
        env = rng.choice([faddr, f"bounce{rng.randrange(99999)}@{sdomain}", faddr])
        m.add("Return-Path", f"<{env}>")
        kind = "forged" if forged else rng.choice(["plain", "dynamic", "nordns", "qmail", "dynamic"])
        self.envelope(m, self.chain(m, kind, sdomain, env, raddr, day))
        fill = {"name": rng.choice(LAST), "num": rng.randrange(10 ** 6, 10 ** 7),
                "num2": rng.randrange(1000, 9999), "sym": "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(4)),
                "num3": rng.randrange(10, 99)}
        subjects = {
            "fee": ["URGENT BUSINESS PROPOSAL", "Confidential transaction", "Re: Your inheritance fund",
                    "ATTENTION: BENEFICIARY"],
            "lottery": ["Congratulations!!! You Won", "WINNING NOTIFICATION", "Your prize is waiting",
                        "Lottery Award Claim"],
            "pharma": ["Cheap meds online", "V1AGRA 80% OFF", "Your order is ready", "Best prices on pills"],
            "phish": ["Action required: verify your account", "Your account has been suspended",
                      "Security alert", "Unusual sign-in activity"],
            "stock": ["This stock will explode", "HOT STOCK ALERT", "Investor news for Monday"],
            "loan": ["You are pre-approved!", "Fast cash today", "Lower your payments"],
            "dating": ["Hi dear", "Someone wants to meet you", "Private photos for you"],
            "replica": ["Replica watches", "Luxury for less", "Designer bags 90% off"],
        }
        subject = rng.choice(subjects[topic])
        if caps:
            subject = subject.upper() + "!!!"
        if rng.random() < 0.2:
            subject = encoded_word(subject, "utf-8", "B")
        frm = f"\"{fname}\" <{faddr}>" if fname else faddr
        to = rng.choice([address(rname, raddr, rng), raddr, "undisclosed-recipients:;",
                         f"{raddr}, {person(rng, LOCAL_DOMAIN)[1]}, {person(rng, LOCAL_DOMAIN)[1]}"])
        if missing:
            what = rng.choice(["date", "msgid", "both", "to"])
            self.common(m, frm, to if what != "to" else None, subject, day, sdomain,
                        date=what not in ("date", "both"), msgid=what not in ("msgid", "both"))
            if what == "to":
                m.headers = [(n, v) for n, v in m.headers if not (n == "To" and v is None)]
        else:
            self.common(m, frm, to, subject, day, rng.choice([sdomain, "localhost", f"{rng.randrange(99)}.{sdomain}"]),
                        zone=rng.choice(["+0000", "-0700", "+0800", "+0300", "-0000"]),
                        date_offset=rng.choice([-1, -3, -2, -4000, 5000, 200000]))
        if rng.random() < 0.4:
            m.add("Reply-To", f"{rng.choice(['claims', 'agent', 'contact'])}{rng.randrange(99)}@{rng.choice(FREEMAIL)}")
        if rng.random() < 0.4:
            m.add("X-Mailer", rng.choice(["Microsoft Outlook Express 6.00.2600.0000", "The Bat! (v3.5.25)",
                                          "PHPMailer 5.2.9", "Mass Mailer Pro 2.1", "Microsoft Office Outlook 12.0"]))
        if rng.random() < 0.3:
            m.add("X-Priority", rng.choice(["1 (Highest)", "1", "3"]))
        m.add("MIME-Version", "1.0")
        paras = paragraphs(rng, SPAM_SENTENCES[topic], rng.randrange(2, 5), fill)
        if gtube:
            paras.insert(rng.randrange(len(paras) + 1), GTUBE)
        link_host = rng.choice([sdomain, f"{rng.randrange(1, 223)}.{rng.randrange(256)}.{rng.randrange(256)}.{rng.randrange(256)}",
                                f"bit.ly/{queue_id(rng, 6)}", f"www.{sdomain}", f"{sdomain}/track?id={queue_id(rng, 20)}"])
        scheme = rng.choice(["http", "https", "http"])
        url = f"{scheme}://{link_host}/{rng.choice(['claim', 'login.php', 'verify', 'offer', 'index.html', ''])}"
        if topic == "phish":
            bank = rng.choice(["PayPal", "Amazon", "Apple", "Your Bank", "Microsoft"])
            label = rng.choice([f"https://www.{bank.lower().replace(' ', '')}.com/account", "Verify now", "Log in"])
        else:
            label = rng.choice(["Click here", "CLAIM NOW", "Order now", url, "Visit our site"])
        if not html and not image:
            text = "\n\n".join(wrap(p) for p in paras) + f"\n\n{rng.choice(['Click here:', 'Visit', ''])} {url}\n"
            if rng.random() < 0.4:
                text += "\nTo unsubscribe reply with REMOVE in the subject.\n"
            cs = rng.choice(["us-ascii", "iso-8859-1", "utf-8", "windows-1252"])
            enc = "base64" if b64 else rng.choice(["7bit", "quoted-printable", "8bit"])
            m.add("Content-Type", f"text/plain; charset=\"{cs}\"")
            m.add("Content-Transfer-Encoding", enc)
            return m.render(encode_body(text, enc if enc != "7bit" and enc != "8bit" else "", "utf-8"))
        links = [(url, label)]
        hidden_text = " ".join(rng.sample(HAM_SENTENCES, 3)) if hidden else None
        img = f"http://{sdomain}/images/{queue_id(rng, 8).lower()}.jpg" if image else None
        hparas = paras if not image else paras[:1]
        htmltext = html_of(hparas, rng, links, hidden_text, img, font_tricks=rng.random() < 0.5)
        henc = "base64" if b64 else rng.choice(["quoted-printable", "7bit"])
        hpart_body = encode_body(htmltext, henc if henc != "7bit" else "")
        if rng.random() < 0.5:
            m.add("Content-Type", "text/html; charset=\"utf-8\"")
            m.add("Content-Transfer-Encoding", henc)
            return m.render(hpart_body)
        b = f"----=_NextPart_{queue_id(rng, 3)}_{queue_id(rng, 4)}_{queue_id(rng, 8)}"
        m.add("Content-Type", f"multipart/alternative; boundary=\"{b}\"")
        text = "\n\n".join(wrap(p) for p in paras) + f"\n\n{url}\n"
        if rng.random() < 0.3:
            text = "Your mail program cannot show this message. " + url + "\n"
        body = (f"This is a multi-part message in MIME format.\n\n--{b}\nContent-Type: text/plain; charset=\"utf-8\"\n"
                f"Content-Transfer-Encoding: {'base64' if b64 else '7bit'}\n\n{encode_body(text, 'base64' if b64 else '')}\n"
                f"--{b}\nContent-Type: text/html; charset=\"utf-8\"\nContent-Transfer-Encoding: {henc}\n\n{hpart_body}\n--{b}--\n")
        return m.render(body)

    def spam_attachment(self):
        """A 'payment' or 'invoice' with an attached file, as malware campaigns send."""
        rng = self.rng
        day = rng.randrange(0, 330 * 24 * 60)
        sdomain = rng.choice(SPAM_DOMAINS)
        rname, raddr = person(rng, LOCAL_DOMAIN)
        m = Mail(rng)
        m.add("Return-Path", f"<accounts@{sdomain}>")
        self.envelope(m, self.chain(m, rng.choice(["dynamic", "nordns"]), sdomain, f"accounts@{sdomain}", raddr, day))
        self.common(m, f"Accounts <accounts@{sdomain}>", raddr, rng.choice(["Invoice overdue", "Payment advice",
                                                                             "DHL delivery notice"]), day, sdomain,
                    date_offset=-2)
        m.add("MIME-Version", "1.0")
        b = f"_{queue_id(rng, 20)}"
        m.add("Content-Type", f"multipart/mixed; boundary=\"{b}\"")
        fname = rng.choice(["invoice.pdf.exe", "payment.zip", "document.scr", "DHL_notice.html", "order.doc"])
        data = (b"MZ\x90\x00" if fname.endswith((".exe", ".scr")) else b"PK\x03\x04") + \
            bytes(rng.randrange(256) for _ in range(800))
        b64 = base64.b64encode(data).decode()
        b64 = "\n".join(b64[i:i + 76] for i in range(0, len(b64), 76))
        body = (f"--{b}\nContent-Type: text/plain; charset=us-ascii\n\nDear customer,\n\nPlease see the attached "
                f"document and make the payment today.\n\nRegards\n\n--{b}\nContent-Type: application/octet-stream; "
                f"name=\"{fname}\"\nContent-Disposition: attachment; filename=\"{fname}\"\n"
                f"Content-Transfer-Encoding: base64\n\n{b64}\n--{b}--\n")
        return m.render(body)

    # Mail in the charsets of other languages: headers as encoded words, bodies in the charset.
    CHARSET_TEXTS = [
        ("iso-2022-jp", "7bit", "会議の件", "お疲れ様です。来週の会議の資料を添付しました。ご確認ください。\nよろしくお願いいたします。"),
        ("shift_jis", "base64", "見積書の送付", "いつもお世話になっております。見積書をお送りします。\nご不明な点があればご連絡ください。"),
        ("euc-jp", "8bit", "出張の予定", "来月の出張の予定を共有します。大阪支店には火曜日に伺います。"),
        ("gb2312", "base64", "项目进展", "您好，附件是本周的项目进展报告，请查收。\n谢谢！"),
        ("gbk", "8bit", "会议纪要", "各位同事，昨天会议的纪要已经整理好了，请大家查看并提出意见。"),
        ("big5", "base64", "年度報告", "您好，年度報告的初稿已經完成，請在週五前回覆您的意見。"),
        ("euc-kr", "base64", "회의 일정", "안녕하세요. 다음 주 회의 일정을 알려드립니다. 확인 부탁드립니다."),
        ("koi8-r", "8bit", "Отчёт за квартал", "Добрый день! Отчёт за квартал во вложении. Жду ваших замечаний."),
        ("windows-1251", "quoted-printable", "Встреча в четверг", "Коллеги, встреча переносится на четверг, 15:00."),
        ("windows-1250", "quoted-printable", "Porada v úterý", "Dobrý den, posílám podklady k úterní poradě. Děkuji."),
        ("iso-8859-2", "quoted-printable", "Spotkanie zespołu", "Cześć, przesyłam notatki ze spotkania. Pozdrawiam."),
        ("iso-8859-7", "base64", "Συνάντηση", "Καλημέρα, σας στέλνω το πρόγραμμα της συνάντησης."),
        ("windows-1254", "quoted-printable", "Toplantı notları", "Merhaba, toplantı notlarını ekte bulabilirsiniz. Teşekkürler."),
        ("utf-16", "base64", "Rückmeldung", "Danke für die Rückmeldung, die Änderungen sind übernommen."),
    ]

    def ham_charset(self, index):
        rng = self.rng
        charset, enc, subject, text = self.CHARSET_TEXTS[index % len(self.CHARSET_TEXTS)]
        day = rng.randrange(0, 330 * 24 * 60)
        domain = rng.choice(ORGS)
        name, addr = person(rng, domain)
        rname, raddr = person(rng, LOCAL_DOMAIN)
        m = Mail(rng)
        m.add("Return-Path", f"<{addr}>")
        self.envelope(m, self.chain(m, rng.choice(["plain", "m365", "exchange", "ipv6"]), domain, addr, raddr, day))
        word_charset = "utf-8" if charset == "utf-16" else charset
        self.common(m, address(name, addr, rng), address(rname, raddr, rng), encoded_word(subject, word_charset, "B"),
                    day, domain, zone=rng.choice(["+0900", "+0800", "+0300", "+0100"]), date_offset=-2)
        m.add("MIME-Version", "1.0")
        m.add("Content-Type", f"text/plain; charset={charset}")
        m.add("Content-Transfer-Encoding", enc)
        body = text + "\n\n" + name + "\n"
        if enc in ("7bit", "8bit"):
            # The corpus files are UTF-8 text: bodies of other charsets that need 8 bits go as base64.
            raw = body.encode(charset)
            if enc == "8bit" or not raw.isascii():
                m.headers[-1] = ("Content-Transfer-Encoding", "base64")
                return m.render(encode_body(body, "base64", charset))
            return m.render(raw.decode("ascii"))
        return m.render(encode_body(body, enc, charset))

    def ham_calendar(self):
        rng = self.rng
        day = rng.randrange(0, 330 * 24 * 60)
        domain = rng.choice(ORGS)
        name, addr = person(rng, domain)
        rname, raddr = person(rng, LOCAL_DOMAIN)
        m = Mail(rng)
        m.add("Return-Path", f"<{addr}>")
        self.envelope(m, self.chain(m, rng.choice(["m365", "gmail", "plain"]), domain, addr, raddr, day))
        topic = rng.choice(["Sprint review", "Budget meeting", "Team lunch", "Quarterly planning"])
        self.common(m, address(name, addr, rng), address(rname, raddr, rng), f"Invitation: {topic}", day, domain)
        m.add("MIME-Version", "1.0")
        b = f"_000_{queue_id(rng, 20)}_"
        m.add("Content-Type", f"multipart/alternative; boundary=\"{b}\"")
        ics = ("BEGIN:VCALENDAR\nMETHOD:REQUEST\nPRODID:Microsoft Exchange Server 2010\nVERSION:2.0\n"
               f"BEGIN:VEVENT\nORGANIZER;CN={name}:mailto:{addr}\nATTENDEE;ROLE=REQ-PARTICIPANT;RSVP=TRUE:mailto:{raddr}\n"
               f"SUMMARY:{topic}\nDTSTART:20260{rng.randrange(1, 9)}1{rng.randrange(0, 9)}T090000Z\n"
               f"DTEND:20260{rng.randrange(1, 9)}1{rng.randrange(0, 9)}T100000Z\nUID:{queue_id(rng, 32)}\n"
               "LOCATION:Room 2.14\nEND:VEVENT\nEND:VCALENDAR\n")
        body = (f"--{b}\nContent-Type: text/plain; charset=utf-8\n\n{topic}\nWhen: next week, 09:00-10:00\n"
                f"Where: Room 2.14\n\n--{b}\nContent-Type: text/calendar; charset=utf-8; method=REQUEST\n"
                f"Content-Transfer-Encoding: base64\n\n{encode_body(ics, 'base64')}\n--{b}--\n")
        return m.render(body)

    SPAM_CHARSET_TEXTS = [
        ("iso-2022-jp", "今すぐ登録", "限定キャンペーン！今なら無料で高収入のチャンス。今すぐクリックしてください。"),
        ("shift_jis", "当選のお知らせ", "おめでとうございます！あなたは100万円に当選しました。受け取りはこちらから。"),
        ("gb2312", "发票代开", "代开各类发票，税点优惠，联系电话13800000000，欢迎来电咨询。"),
        ("big5", "投資機會", "穩賺不賠的投資機會，每月收益30%，立即加入我們的會員。"),
        ("euc-kr", "대출 안내", "무담보 대출 즉시 승인! 지금 바로 신청하세요. 최저 금리 보장."),
        ("koi8-r", "Заработок дома", "Зарабатывайте от 5000 долларов в неделю не выходя из дома! Жмите на ссылку."),
        ("windows-1251", "Ваш выигрыш", "Поздравляем! Вы выиграли приз. Для получения перейдите по ссылке и оплатите доставку."),
    ]

    def spam_charset(self, index):
        rng = self.rng
        charset, subject, text = self.SPAM_CHARSET_TEXTS[index % len(self.SPAM_CHARSET_TEXTS)]
        day = rng.randrange(0, 330 * 24 * 60)
        sdomain = rng.choice(SPAM_DOMAINS)
        faddr = f"{rng.choice(['info', 'service', 'news'])}{rng.randrange(100, 9999)}@{sdomain}"
        rname, raddr = person(rng, LOCAL_DOMAIN)
        m = Mail(rng)
        m.add("Return-Path", f"<{faddr}>")
        self.envelope(m, self.chain(m, rng.choice(["dynamic", "nordns", "plain", "sparse"]), sdomain, faddr, raddr, day))
        self.common(m, faddr, raddr, encoded_word(subject, charset, "B"), day, sdomain, msgid=rng.random() < 0.7)
        m.add("MIME-Version", "1.0")
        link = f"http://{sdomain}/{queue_id(rng, 6).lower()}"
        if rng.random() < 0.5:
            m.add("Content-Type", f"text/html; charset={charset}")
            body = f"<html><body><p><b>{text}</b></p><p><a href=\"{link}\">{link}</a></p></body></html>\n"
        else:
            m.add("Content-Type", f"text/plain; charset={charset}")
            body = f"{text}\n{link}\n"
        m.add("Content-Transfer-Encoding", "base64")
        return m.render(encode_body(body, "base64", charset))

    def build(self):
        rng = self.rng
        plan = []
        plan += [("ham-personal", lambda: self.ham_personal())] * 40
        plan += [("ham-reply", lambda: self.ham_personal(reply=True))] * 30
        plan += [("ham-latin1", lambda: self.ham_personal(charset="latin1", reply=rng.random() < 0.5))] * 12
        plan += [("ham-utf8", lambda: self.ham_personal(charset="utf8"))] * 12
        plan += [("ham-attach", lambda: self.ham_personal(attach=True))] * 16
        plan += [("ham-html", lambda: self.ham_personal(html=True, reply=rng.random() < 0.3))] * 14
        plan += [("ham-internal", lambda: self.ham_personal(internal=True))] * 12
        plan += [("ham-freemail", lambda: self.ham_personal(freemail=True, mobile=True))] * 14
        plan += [("ham-list", self.ham_list)] * 22
        plan += [("ham-news", self.ham_newsletter)] * 12
        plan += [("ham-notify", self.ham_notification)] * 8
        topics = list(SPAM_SENTENCES)
        for i in range(120):
            topic = topics[i % len(topics)]
            style = i % 6
            plan.append((f"spam-{topic}", lambda t=topic, s=style, j=i: self.spam(
                t, html=s in (1, 2, 4), b64=s == 3 or (s == 4 and j % 4 == 0), forged=s == 5 or j % 11 == 0,
                missing=j % 9 == 0, caps=j % 5 == 0, image=s == 2 and j % 2 == 0, hidden=s == 4,
                gtube=j in (7, 77))))
        plan += [("spam-attach", self.spam_attachment)] * 8
        # The second half of the corpus: mail-server forms, charsets and invitations for ham, and as
        # much spam again, so that ham and spam are even.
        for i in range(28):
            plan.append(("ham-charset", lambda j=i: self.ham_charset(j)))
        plan += [("ham-invite", self.ham_calendar)] * 10
        for i, server in enumerate(["m365", "gmail", "ipv6", "submission", "sparse"] * 4):
            plan.append((f"ham-{server}", lambda srv=server, j=i: self.ham_personal(
                server=srv, reply=j % 2 == 0, html=j % 3 == 0, attach=j % 4 == 0)))
        for i in range(98):
            topic = topics[(i * 5 + 3) % len(topics)]
            style = (i * 7) % 6
            plan.append((f"spam-{topic}", lambda t=topic, s=style, j=i: self.spam(
                t, html=s in (1, 2, 4), b64=s == 3, forged=s == 5 or j % 7 == 0,
                missing=j % 8 == 0, caps=j % 4 == 0, image=s == 2, hidden=s == 4)))
        for i in range(28):
            plan.append(("spam-charset", lambda j=i: self.spam_charset(j)))
        assert len(plan) >= 400
        return plan


def main():
    if len(sys.argv) != 2:
        print("usage: make_corpus.py <output directory>", file=sys.stderr)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    # Only the mails this script writes are replaced; others kept there (the engine's samples) stay.
    for f in os.listdir(out):
        if re.fullmatch(r"\d{3}-[a-z0-9-]+\.eml", f):
            os.unlink(os.path.join(out, f))
    gen = Generator(SEED)
    for kind, make in gen.build():
        text = make()
        with open(os.path.join(out, gen.next_name(kind)), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
    print(f"{gen.counter} mails in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
