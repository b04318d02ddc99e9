import { useEffect, useRef } from 'react';
import { useAppState, useAppStore } from '../state/AppState';
import { seedSystemPrompt } from './seedSystemPrompt';
import { SettingsPanel, type SettingsPanelProps } from './SettingsPanel';

type PresentationProps = Pick<SettingsPanelProps, 'isOpen' | 'opacity' | 'onOpacityChange' | 'fontSize' | 'onFontSizeChange' | 'onShowShortcuts'>;

// The settings panel over the shared stored settings: every change is
// stored at once through the state owner. Mounted with the chat panel, it
// also seeds an empty system prompt once per start.
export function StoredSettingsPanel(props: PresentationProps) {
  const store = useAppStore();
  const settings = useAppState((state) => state.settings);

  const seeded = useRef(false);
  useEffect(() => {
    if (seeded.current) return;
    seeded.current = true;
    void seedSystemPrompt(() => store.getState().settings.systemPrompt, (prompt) => store.setSetting('systemPrompt', prompt));
  }, [store]);

  return (
    <SettingsPanel {...props}
      systemPrompt={settings.systemPrompt} onSystemPromptChange={(text) => store.setSetting('systemPrompt', text)}
      selectedRole={settings.selectedRole} onRoleSelect={(id) => store.setSetting('selectedRole', id)}
      vocabulary={settings.vocabulary} onVocabularyChange={(text) => store.setSetting('vocabulary', text)}
      jobDescription={settings.jobDescription} onJobDescriptionChange={(text) => store.setSetting('jobDescription', text)}
      contextFiles={settings.contextFiles} onContextFilesChange={(files) => store.setSetting('contextFiles', files)} />
  );
}
