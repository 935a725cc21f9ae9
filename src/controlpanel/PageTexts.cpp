/*
 * Holds the maintenance page's user-visible strings for 16 languages in one constant table built
 * into the library, and picks the row for a Windows language id. Each row pairs an id with a name
 * for readers, an optional font family and 22 texts in PageText order, so a text is fetched by
 * indexing with its enum value. FindPageLanguage searches the table with falling precision: first
 * the exact id, then the same primary language with the default sublanguage, then 1033. It always
 * returns a row. PageLanguages exposes the whole table read-only.
 */
#include "controlpanel/PageTexts.h"

namespace {

// Order of every row: caption, the counter labels and "unknown", the reset button, the ratio
// label and its unit, the power-off box, the length label and radios, strings 102 to 104, the
// notes 200 to 203, and the message boxes' Yes, No and OK.
constexpr PageLanguage kLanguages[] = {
    {1033,
     "English (United States)",
     "",
     {"Maintenance",
      "Total Scanning :",
      "Unknown",
      "Current Rollers :",
      "&Reset",
      "Re&duction ratio adjustment :",
      "%",
      "&Turn off automatically after 4 hours",
      "&Maximum length for paper size :",
      "Standard (356 mm)",
      "Long Document mode (1,000 mm)",
      "Long Document mode (3,000 mm)",
      "The counter cannot be reset.",
      "The settings cannot be changed.",
      "Reset the counter?",
      "- Processing speed may decrease when scanning with paper size detection set to Long "
      "Document mode.",
      "- In Long Document mode, if a document is loaded into the scanner askew, it may catch on "
      "both edges of the feeder and suffer damage. Make sure to take extra care that documents "
      "are loaded straight in this mode.",
      "- In Long Document mode, documents may suffer damage because paper jam detection is "
      "delayed. Make sure to take extra care against paper jams in this mode.",
      "- Feed long documents in Manual Feed Mode.",
      "&Yes",
      "&No",
      "OK"}},
    {1031,
     "German",
     "",
     {"Wartung",
      "Gescannte Seiten gesamt :",
      "Unbekannt",
      "Seiten seit Rollentausch :",
      "&Zurücksetzen",
      "&Verkleinerungsfaktor anpassen :",
      "%",
      "Nach 4 Stunden automatisch a&usschalten",
      "&Maximale Länge für Papierformat :",
      "Standardlänge (356 mm)",
      "Langdokumentmodus (1.000 mm)",
      "Langdokumentmodus (3.000 mm)",
      "Der Zähler kann nicht zurückgesetzt werden.",
      "Die Einstellungen können nicht geändert werden.",
      "Zähler zurücksetzen?",
      "- Ist die Papierformaterkennung auf den Langdokumentmodus eingestellt, kann die "
      "Verarbeitung beim Scannen langsamer werden.",
      "- Wird im Langdokumentmodus ein Dokument schräg eingelegt, kann es an beiden Rändern des "
      "Einzugs hängen bleiben und beschädigt werden. Achten Sie in diesem Modus besonders darauf, "
      "Dokumente gerade einzulegen.",
      "- Im Langdokumentmodus können Dokumente beschädigt werden, weil ein Papierstau verzögert "
      "erkannt wird. Achten Sie in diesem Modus besonders auf Papierstaus.",
      "- Führen Sie lange Dokumente im manuellen Einzugsmodus zu.",
      "&Ja",
      "&Nein",
      "OK"}},
    {1036,
     "French",
     "",
     {"Entretien",
      "Total numérisé :",
      "Inconnu",
      "Depuis le changement des rouleaux :",
      "&Réinitialiser",
      "Réglage du taux de ré&duction :",
      "%",
      "É&teindre automatiquement après 4 heures",
      "Longueur &maximale du format de papier :",
      "Format standard (356 mm)",
      "Mode Document long (1 000 mm)",
      "Mode Document long (3 000 mm)",
      "Le compteur ne peut pas être réinitialisé.",
      "Les paramètres ne peuvent pas être modifiés.",
      "Réinitialiser le compteur ?",
      "- La vitesse de traitement peut diminuer lorsque la détection du format de papier est "
      "réglée sur le mode Document long.",
      "- En mode Document long, un document inséré de travers dans le scanner peut accrocher les "
      "deux bords du chargeur et être endommagé. Veillez tout particulièrement à insérer les "
      "documents bien droits dans ce mode.",
      "- En mode Document long, les documents peuvent être endommagés car la détection des "
      "bourrages papier est retardée. Soyez particulièrement attentif aux bourrages papier dans "
      "ce mode.",
      "- Introduisez les documents longs en mode d'alimentation manuelle.",
      "&Oui",
      "&Non",
      "OK"}},
#define KX_SPANISH_TEXTS                                                                            \
    {                                                                                               \
        "Mantenimiento", "Total escaneado :", "Desconocido",                                        \
            "Rodillos actuales :", "&Restablecer", "Ajuste de la relación de re&ducción :", "%",    \
            "&Apagar automáticamente tras 4 horas",                                                 \
            "Longitud &máxima del tamaño de papel :", "Estándar (356 mm)",                          \
            "Modo de documento largo (1.000 mm)", "Modo de documento largo (3.000 mm)",             \
            "No se puede restablecer el contador.", "No se puede cambiar la configuración.",        \
            "¿Desea restablecer el contador?",                                                      \
            "- La velocidad de procesamiento puede disminuir al escanear con la detección del "    \
            "tamaño "                                                                              \
            "de papel ajustada al modo de documento largo.",                                        \
            "- En el modo de documento largo, si un documento se carga torcido en el escáner, "    \
            "puede "                                                                                \
            "engancharse en ambos bordes del alimentador y dañarse. Asegúrese de cargar los "     \
            "documentos "                                                                           \
            "rectos en este modo.",                                                                 \
            "- En el modo de documento largo, los documentos pueden dañarse porque la detección " \
            "de "                                                                                   \
            "atascos de papel se retrasa. Tenga especial cuidado con los atascos de papel en "      \
            "este "                                                                                 \
            "modo.",                                                                                \
            "- Introduzca los documentos largos en el modo de alimentación manual.", "&Sí", "&No",  \
            "Aceptar"                                                                               \
    }
    {1034, "Spanish (traditional sort)", "", KX_SPANISH_TEXTS},
    {3082, "Spanish (modern sort)", "", KX_SPANISH_TEXTS},
#undef KX_SPANISH_TEXTS
    {1040,
     "Italian",
     "",
     {"Manutenzione",
      "Totale scansioni :",
      "Sconosciuto",
      "Rulli attuali :",
      "&Azzera",
      "Regolazione del rapporto di ri&duzione :",
      "%",
      "Spegnimen&to automatico dopo 4 ore",
      "Lunghezza &massima del formato carta :",
      "Normale (356 mm)",
      "Modalità documento lungo (1.000 mm)",
      "Modalità documento lungo (3.000 mm)",
      "Impossibile azzerare il contatore.",
      "Impossibile modificare le impostazioni.",
      "Azzerare il contatore?",
      "- La velocità di elaborazione può diminuire quando si esegue la scansione con il "
      "rilevamento del formato carta impostato sulla modalità documento lungo.",
      "- In modalità documento lungo, se un documento viene caricato storto nello scanner, può "
      "impigliarsi su entrambi i bordi dell'alimentatore e danneggiarsi. In questa modalità "
      "prestare particolare attenzione a caricare i documenti diritti.",
      "- In modalità documento lungo, i documenti possono danneggiarsi perché il rilevamento "
      "degli inceppamenti della carta è ritardato. In questa modalità prestare particolare "
      "attenzione agli inceppamenti.",
      "- Alimentare i documenti lunghi in modalità di alimentazione manuale.",
      "&Sì",
      "&No",
      "OK"}},
    {1043,
     "Dutch",
     "",
     {"Onderhoud",
      "Totaal gescand :",
      "Onbekend",
      "Huidige rollen :",
      "&Terugzetten",
      "Aanpassing &verkleiningsfactor :",
      "%",
      "Na 4 uur au&tomatisch uitschakelen",
      "&Maximale lengte voor papierformaat :",
      "Standaard (356 mm)",
      "Modus lange documenten (1.000 mm)",
      "Modus lange documenten (3.000 mm)",
      "De teller kan niet worden teruggezet.",
      "De instellingen kunnen niet worden gewijzigd.",
      "De teller terugzetten?",
      "- De verwerkingssnelheid kan afnemen wanneer de papierformaatdetectie is ingesteld op de "
      "modus lange documenten.",
      "- Als een document in de modus lange documenten scheef in de scanner wordt geplaatst, kan "
      "het aan beide randen van de invoer blijven haken en beschadigd raken. Let er in deze modus "
      "extra op dat documenten recht worden geplaatst.",
      "- In de modus lange documenten kunnen documenten beschadigd raken omdat papierstoringen "
      "later worden gedetecteerd. Let in deze modus extra op papierstoringen.",
      "- Voer lange documenten in met de handmatige invoermodus.",
      "&Ja",
      "&Nee",
      "OK"}},
    {1046,
     "Portuguese (Brazil)",
     "",
     {"Manutenção",
      "Total digitalizado :",
      "Desconhecido",
      "Roletes atuais :",
      "&Redefinir",
      "Ajuste da taxa de re&dução :",
      "%",
      "Desligar au&tomaticamente após 4 horas",
      "Comprimento &máximo do tamanho do papel :",
      "Padrão (356 mm)",
      "Modo de documento longo (1.000 mm)",
      "Modo de documento longo (3.000 mm)",
      "Não é possível redefinir o contador.",
      "Não é possível alterar as configurações.",
      "Redefinir o contador?",
      "- A velocidade de processamento pode diminuir ao digitalizar com a detecção do tamanho do "
      "papel definida como Modo de documento longo.",
      "- No Modo de documento longo, se um documento for colocado torto no scanner, ele pode "
      "prender nas duas bordas do alimentador e ser danificado. Tome cuidado especial para "
      "colocar os documentos retos neste modo.",
      "- No Modo de documento longo, os documentos podem ser danificados porque a detecção de "
      "atolamento de papel é atrasada. Tome cuidado especial com atolamentos de papel neste "
      "modo.",
      "- Alimente documentos longos no Modo de alimentação manual.",
      "&Sim",
      "&Não",
      "OK"}},
    {1049,
     "Russian",
     "",
     {"Обслуживание",
      "Всего отсканировано :",
      "Неизвестно",
      "Текущие ролики :",
      "&Сброс",
      "Настройка коэффициента &уменьшения :",
      "%",
      "Автоматически &выключать через 4 часа",
      "&Максимальная длина формата бумаги :",
      "Стандартная (356 мм)",
      "Режим длинных документов (1 000 мм)",
      "Режим длинных документов (3 000 мм)",
      "Не удается сбросить счетчик.",
      "Не удается изменить настройки.",
      "Сбросить счетчик?",
      "- Скорость обработки может снизиться, если для определения формата бумаги установлен "
      "режим длинных документов.",
      "- Если в режиме длинных документов документ загружен в сканер с перекосом, он может "
      "зацепиться за оба края устройства подачи и повредиться. В этом режиме особенно следите за "
      "тем, чтобы документы загружались ровно.",
      "- В режиме длинных документов документы могут повредиться, так как замятие бумаги "
      "обнаруживается с задержкой. В этом режиме особенно следите за замятиями бумаги.",
      "- Подавайте длинные документы в режиме ручной подачи.",
      "&Да",
      "&Нет",
      "ОК"}},
    {1055,
     "Turkish",
     "",
     {"Bakım",
      "Toplam Tarama :",
      "Bilinmiyor",
      "Geçerli Silindirler :",
      "&Sıfırla",
      "Küçültme oranı a&yarı :",
      "%",
      "4 saat sonra o&tomatik olarak kapat",
      "Kağıt boyutu için &maksimum uzunluk :",
      "Standart (356 mm)",
      "Uzun Belge modu (1.000 mm)",
      "Uzun Belge modu (3.000 mm)",
      "Sayaç sıfırlanamıyor.",
      "Ayarlar değiştirilemiyor.",
      "Sayaç sıfırlansın mı?",
      "- Kağıt boyutu algılama Uzun Belge moduna ayarlıyken tarama yapıldığında işlem hızı "
      "düşebilir.",
      "- Uzun Belge modunda bir belge tarayıcıya eğri yerleştirilirse besleyicinin iki kenarına "
      "takılıp zarar görebilir. Bu modda belgelerin düz yerleştirilmesine özellikle dikkat edin.",
      "- Uzun Belge modunda kağıt sıkışması algılaması geciktiği için belgeler zarar görebilir. "
      "Bu modda kağıt sıkışmalarına karşı özellikle dikkatli olun.",
      "- Uzun belgeleri Elle Besleme Modunda besleyin.",
      "&Evet",
      "&Hayır",
      "Tamam"}},
    {1066,
     "Vietnamese",
     "DejaVu Sans",
     {"Bảo trì",
      "Tổng số trang đã quét :",
      "Không rõ",
      "Con lăn hiện tại :",
      "Đặt &lại",
      "Điều chỉnh tỷ lệ th&u nhỏ :",
      "%",
      "&Tự động tắt sau 4 giờ",
      "Chiều dài tối đa cho khổ &giấy :",
      "Tiêu chuẩn (356 mm)",
      "Chế độ tài liệu dài (1.000 mm)",
      "Chế độ tài liệu dài (3.000 mm)",
      "Không thể đặt lại bộ đếm.",
      "Không thể thay đổi cài đặt.",
      "Đặt lại bộ đếm?",
      "- Tốc độ xử lý có thể giảm khi quét với chức năng phát hiện khổ giấy được đặt ở chế độ "
      "tài liệu dài.",
      "- Ở chế độ tài liệu dài, nếu tài liệu được nạp lệch vào máy quét, tài liệu có thể bị "
      "vướng vào hai mép của khay nạp và bị hỏng. Hãy đặc biệt chú ý nạp tài liệu thẳng ở chế độ "
      "này.",
      "- Ở chế độ tài liệu dài, tài liệu có thể bị hỏng do việc phát hiện kẹt giấy bị chậm. Hãy "
      "đặc biệt chú ý đề phòng kẹt giấy ở chế độ này.",
      "- Nạp tài liệu dài ở chế độ nạp thủ công.",
      "&Có",
      "&Không",
      "Đồng ý"}},
    {1054,
     "Thai",
     "Loma",
     {"การบำรุงรักษา",
      "จำนวนการสแกนทั้งหมด :",
      "ไม่ทราบ",
      "ลูกกลิ้งปัจจุบัน :",
      "รีเซ็ต(&R)",
      "การปรับอัตราการย่อ(&D) :",
      "%",
      "ปิดเครื่องอัตโนมัติหลังจาก 4 ชั่วโมง(&T)",
      "ความยาวสูงสุดสำหรับขนาดกระดาษ(&M) :",
      "มาตรฐาน (356 มม.)",
      "โหมดเอกสารยาว (1,000 มม.)",
      "โหมดเอกสารยาว (3,000 มม.)",
      "ไม่สามารถรีเซ็ตตัวนับได้",
      "ไม่สามารถเปลี่ยนการตั้งค่าได้",
      "รีเซ็ตตัวนับหรือไม่?",
      "- ความเร็วในการประมวลผลอาจลดลงเมื่อสแกนโดยตั้งค่าการตรวจจับขนาดกระดาษเป็นโหมดเอกสารยาว",
      "- ในโหมดเอกสารยาว หากใส่เอกสารเข้าเครื่องสแกนเนอร์เอียง เอกสารอาจติดขอบทั้งสองด้านของ"
      "ถาดป้อนกระดาษและเสียหายได้ โปรดระมัดระวังเป็นพิเศษให้ใส่เอกสารตรงในโหมดนี้",
      "- ในโหมดเอกสารยาว เอกสารอาจเสียหายเนื่องจากการตรวจจับกระดาษติดล่าช้า "
      "โปรดระมัดระวังกระดาษติดเป็นพิเศษในโหมดนี้",
      "- ป้อนเอกสารยาวในโหมดป้อนกระดาษด้วยตนเอง",
      "ใช่(&Y)",
      "ไม่ใช่(&N)",
      "ตกลง"}},
    {1041,
     "Japanese",
     "Noto Sans CJK JP",
     {"メンテナンス",
      "総スキャン枚数 :",
      "不明",
      "現在のローラー :",
      "リセット(&R)",
      "縮小率調整(&D) :",
      "%",
      "4時間後に自動的に電源を切る(&T)",
      "用紙サイズの最大長(&M) :",
      "標準 (356 mm)",
      "長尺モード (1,000 mm)",
      "長尺モード (3,000 mm)",
      "カウンターをリセットできません。",
      "設定を変更できません。",
      "カウンターをリセットしますか?",
      "- 用紙サイズ検出を長尺モードに設定してスキャンすると、処理速度が低下することがあります。",
      "- 長尺モードでは、原稿が斜めにセットされると、フィーダーの両端に引っかかって原稿が破損する"
      "ことがあります。このモードでは、原稿をまっすぐセットするよう特にご注意ください。",
      "- 長尺モードでは、紙づまりの検出が遅れるため、原稿が破損することがあります。このモードで"
      "は、紙づまりに特にご注意ください。",
      "- 長尺原稿は手差しモードで給紙してください。",
      "はい(&Y)",
      "いいえ(&N)",
      "OK"}},
    {1042,
     "Korean",
     "Noto Sans CJK KR",
     {"유지 관리",
      "총 스캔 매수 :",
      "알 수 없음",
      "현재 롤러 :",
      "재설정(&R)",
      "축소율 조정(&D) :",
      "%",
      "4시간 후 자동으로 전원 끄기(&T)",
      "용지 크기 최대 길이(&M) :",
      "표준 (356 mm)",
      "긴 문서 모드 (1,000 mm)",
      "긴 문서 모드 (3,000 mm)",
      "카운터를 재설정할 수 없습니다.",
      "설정을 변경할 수 없습니다.",
      "카운터를 재설정하시겠습니까?",
      "- 용지 크기 감지를 긴 문서 모드로 설정하고 스캔하면 처리 속도가 느려질 수 있습니다.",
      "- 긴 문서 모드에서 문서가 스캐너에 비뚤게 들어가면 급지 장치의 양쪽 가장자리에 걸려 손상될 "
      "수 있습니다. 이 모드에서는 문서를 똑바로 넣도록 각별히 주의하십시오.",
      "- 긴 문서 모드에서는 용지 걸림 감지가 늦어져 문서가 손상될 수 있습니다. 이 모드에서는 용지 "
      "걸림에 각별히 주의하십시오.",
      "- 긴 문서는 수동 급지 모드로 공급하십시오.",
      "예(&Y)",
      "아니요(&N)",
      "확인"}},
    {2052,
     "Chinese (Simplified)",
     "Noto Sans CJK SC",
     {"维护",
      "扫描总数 :",
      "未知",
      "当前滚轮 :",
      "重置(&R)",
      "缩小率调整(&D) :",
      "%",
      "4 小时后自动关闭(&T)",
      "纸张尺寸的最大长度(&M) :",
      "标准 (356 mm)",
      "长文档模式 (1,000 mm)",
      "长文档模式 (3,000 mm)",
      "无法重置计数器。",
      "无法更改设置。",
      "是否重置计数器?",
      "- 将纸张尺寸检测设置为长文档模式进行扫描时，处理速度可能会降低。",
      "- 在长文档模式下，如果文档歪斜放入扫描仪，可能会卡在进纸器两侧边缘而受损。在此模式下请特别"
      "注意将文档放正。",
      "- 在长文档模式下，由于卡纸检测会延迟，文档可能会受损。在此模式下请特别注意防止卡纸。",
      "- 请使用手动进纸模式送入长文档。",
      "是(&Y)",
      "否(&N)",
      "确定"}},
    {1028,
     "Chinese (Traditional)",
     "Noto Sans CJK TC",
     {"維修",
      "掃描總數 :",
      "未知",
      "目前滾輪 :",
      "重設(&R)",
      "縮小比例調整(&D) :",
      "%",
      "4 小時後自動關閉(&T)",
      "紙張大小的最大長度(&M) :",
      "標準 (356 mm)",
      "長文件模式 (1,000 mm)",
      "長文件模式 (3,000 mm)",
      "無法重設計數器。",
      "無法變更設定。",
      "是否重設計數器?",
      "- 將紙張大小偵測設定為長文件模式進行掃描時，處理速度可能會降低。",
      "- 在長文件模式下，如果文件歪斜放入掃描器，可能會卡在送紙器兩側邊緣而受損。在此模式下請特別"
      "注意將文件放正。",
      "- 在長文件模式下，由於夾紙偵測會延遲，文件可能會受損。在此模式下請特別注意防止夾紙。",
      "- 請使用手動送紙模式送入長文件。",
      "是(&Y)",
      "否(&N)",
      "確定"}},
};

} // namespace

// The table has 16 rows, one per id, and each row has exactly 22 texts. std::array would reject a
// row with too many, and a row with too few would get empty views for the rest. A '&' before a
// letter marks the keyboard mnemonic that Qt underlines; the Thai and CJK rows add it as a Latin
// letter in parentheses, as in "(&R)". The two Spanish ids share one macro, so their texts are
// identical, and the macro is undefined right after use. The page widget reads the literals as
// UTF-8.
std::span<const PageLanguage> PageLanguages() {
    // The span covers the static constexpr array, so it stays valid for the whole run and is never
    // empty; its rows are in table order, English first.
    return kLanguages;
}

// Returns a reference into the same static table, so it never dangles. The search tries three ids
// in turn and stops at the first row whose id matches.
const PageLanguage& FindPageLanguage(uint16_t languageId) {
    // A Windows language id keeps the primary language in its low 10 bits and the sublanguage
    // above them. Masking with 0x3FF keeps the primary language, and 0x400 sets sublanguage 1, the
    // default. Examples: 2057 (0x809) gives 0x409 = 1033, 3076 (0xC04) gives 0x404 = 1028, and
    // 2060 (0x80C) gives 0x40C = 1036. The result is at most 0x7FF, so the cast to 16 bits loses
    // nothing.
    const uint16_t defaultSublanguage = static_cast<uint16_t>((languageId & 0x3FF) | 0x400);
    // The order gives the exact id priority, so 3082 finds its own row before any derived id is
    // tried. When languageId already has the default sublanguage, as 1031 does, the first two ids
    // are equal and a miss is simply scanned twice. An id with no row, such as 1045, or 0, which
    // becomes 1024, reaches 1033 on the third pass. The worst case is 3 passes of 16 comparisons.
    for (const uint16_t id : {languageId, defaultSublanguage, kPageFallbackLanguage}) {
        // A linear scan in table order; every id in the table is distinct, so the row found does
        // not depend on where it sits.
        for (const auto& language : kLanguages) {
            // Only the id is compared; the name and fontFamily play no part in the choice.
            if (language.id == id) {
                // Callers may keep this reference, or the views inside it, for as long as the
                // library is loaded, since everything points into constant static data.
                return language;
            }
        }
    }
    // Keeps the never-fails promise without relying on the third pass; row 0 is the 1033 row, so
    // this gives the same English texts.
    return kLanguages[0];
}
