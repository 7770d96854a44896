-- Interface texts. A row with PRELOZIT takes part in translation twice: its
-- TEXT0 (the text as the forms are designed, Czech) is replaced by TEXT1,
-- TEXT2 or TEXT3 in the current interface language, and SKUPINA.PARAMETR
-- keys it for GetText. Language 1 is Czech, 2 Slovak, 3 English; an empty
-- translation keeps the Czech text.

INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SLongDayNameMon', 'pondělí', NULL, 'pondelok', 'Monday', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SShortDayNameMon', 'po', NULL, 'po', 'Mon', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SLongDayNameTue', 'úterý', NULL, 'utorok', 'Tuesday', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SShortDayNameTue', 'út', NULL, 'ut', 'Tue', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SLongDayNameWed', 'středa', NULL, 'streda', 'Wednesday', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SShortDayNameWed', 'st', NULL, 'st', 'Wed', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SLongDayNameThu', 'čtvrtek', NULL, 'štvrtok', 'Thursday', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SShortDayNameThu', 'čt', NULL, 'št', 'Thu', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SLongDayNameFri', 'pátek', NULL, 'piatok', 'Friday', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SShortDayNameFri', 'pá', NULL, 'pi', 'Fri', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SLongDayNameSat', 'sobota', NULL, 'sobota', 'Saturday', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SShortDayNameSat', 'so', NULL, 'so', 'Sat', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SLongDayNameSun', 'neděle', NULL, 'nedeľa', 'Sunday', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SShortDayNameSun', 'ne', NULL, 'ne', 'Sun', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SLongMonthNameJan', 'leden', NULL, 'január', 'January', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SLongMonthNameFeb', 'únor', NULL, 'február', 'February', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SLongMonthNameMar', 'březen', NULL, 'marec', 'March', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SLongMonthNameApr', 'duben', NULL, 'apríl', 'April', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SLongMonthNameMay', 'květen', NULL, 'máj', 'May', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SLongMonthNameJun', 'červen', NULL, 'jún', 'June', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SLongMonthNameJul', 'červenec', NULL, 'júl', 'July', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SLongMonthNameAug', 'srpen', NULL, 'august', 'August', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SLongMonthNameSep', 'září', NULL, 'september', 'September', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SLongMonthNameOct', 'říjen', NULL, 'október', 'October', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SLongMonthNameNov', 'listopad', NULL, 'november', 'November', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('SysConst', 'SLongMonthNameDec', 'prosinec', NULL, 'december', 'December', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('Texty', 'Saldo', 'Saldo', NULL, 'Saldo', 'Balance', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('Texty', 'Datum', 'Datum', NULL, 'Dátum', 'Date', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('Texty', 'Osoby', 'Osoby', NULL, 'Osoby', 'Persons', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('Texty', 'Karty', 'Karty', NULL, 'Karty', 'Cards', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('Texty', 'Snímače', 'Snímače', NULL, 'Snímače', 'Readers', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('Texty', 'Průchody', 'Průchody', NULL, 'Prechody', 'Passages', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('Texty', 'Svátky', 'Svátky', NULL, 'Sviatky', 'Holidays', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('Texty', 'Přerušení', 'Přerušení', NULL, 'Prerušenia', 'Absence codes', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('Texty', 'Parametry', 'Parametry', NULL, 'Parametre', 'Parameters', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('Texty', 'Docházka', 'Docházka', NULL, 'Dochádzka', 'Attendance', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('App', 'DETAIL-NAPOVEDA-DETAIL', '<b>Detail záznamu.</b> Tlačítky vpravo přejdete na jiný záznam, založíte nový záznam nebo kopii, opravíte nebo smažete zobrazený záznam.', NULL, '<b>Detail záznamu.</b> Tlačidlami vpravo prejdete na iný záznam, založíte nový záznam alebo kópiu, opravíte alebo zmažete zobrazený záznam.', '<b>Record detail.</b> Use the buttons on the right to move to another record, to add a new record or a copy, or to edit or delete the record shown.', TRUE);
INSERT INTO TEXTY (SKUPINA, PARAMETR, TEXT0, TEXT1, TEXT2, TEXT3, PRELOZIT) VALUES ('App', 'DETAIL-NAPOVEDA-OPRAVIT', '<b>Oprava záznamu.</b> Změny uložíte tlačítkem OK (Ctrl+S), tlačítkem Storno je zrušíte. Žlutě jsou položky, které musí být vyplněny, červeně položky s chybnou hodnotou.', NULL, '<b>Oprava záznamu.</b> Zmeny uložíte tlačidlom OK (Ctrl+S), tlačidlom Storno ich zrušíte. Žlto sú položky, ktoré musia byť vyplnené, červeno položky s chybnou hodnotou.', '<b>Editing the record.</b> Save the changes with OK (Ctrl+S) or drop them with Storno. Yellow items must be filled in, red ones hold a wrong value.', TRUE);
